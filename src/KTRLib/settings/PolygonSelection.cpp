#include "settings/PolygonSelection.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/type_ptr.hpp>

PolygonSelection::PolygonSelection(const double m[16], const int view[4], const int* xy, int n)
    : PolygonSelection(glm::make_mat4(m), view, xy, n) {}

PolygonSelection::PolygonSelection(const glm::dmat4& m, const int view[4], const int* xy, int n)
    : matrix(m), inverse(glm::inverse(m)), count(xy == nullptr || n < 0 ? 0 : n) {
    std::copy(view, view + 4, viewport);
    std::vector<long long> vertices(size_t(count) * 2);
    for (int i = 0; i < count; ++i) {
        vertices[2 * size_t(i)] = xy[2 * i];
        // The host counts y from the top of the window; the flip uses the
        // viewport height alone, as hosts draw lassos in a viewport at (0, 0).
        vertices[2 * size_t(i) + 1] = static_cast<long long>(viewport[3]) - xy[2 * i + 1];
    }
    edges.reserve(size_t(count));
    for (int i = 0, j = count - 1; i < count; j = i++) {
        const long long xi = vertices[2 * size_t(i)], yi = vertices[2 * size_t(i) + 1];
        const long long xj = vertices[2 * size_t(j)], yj = vertices[2 * size_t(j) + 1];
        edges.push_back({double(xi), double(yi), double(xj), double(yj), double(xj - xi), double(yj - yi)});
    }
}

glm::dvec4 PolygonSelection::project(double x, double y, double z, double w) const {
    const glm::dvec4 k = matrix * glm::dvec4(x, y, z, w);
    const double s = 0.5 / k.w;
    return glm::dvec4((k.x * s + 0.5) * double(viewport[2]) + double(viewport[0]),
                      (k.y * s + 0.5) * double(viewport[3]) + double(viewport[1]), k.z * s + 0.5, s);
}

glm::dvec4 PolygonSelection::unProject(double x, double y, double z, double) const {
    const double vx = float(viewport[0]), vy = float(viewport[1]);
    const double width = float(viewport[2]), height = float(viewport[3]);
    const glm::dvec4 n((x - vx) / width * 2.0 - 1.0, (y - vy) / height * 2.0 - 1.0, z * 2.0 - 1.0, 1.0);
    const glm::dvec4 r = inverse * n;
    if (r.w == 0.0) return glm::dvec4(r.x, r.y, r.z, 1.0);
    const double s = 1.0 / r.w;
    return glm::dvec4(r.x * s, r.y * s, r.z * s, 1.0);
}

double PolygonSelection::distanceToSegment(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& p) {
    const glm::dvec2 d = b - a;
    const double length2 = glm::dot(d, d);
    if (length2 == 0.0) return NO_SEGMENT;
    const double t = glm::dot(p - a, d) / length2;
    const glm::dvec2 q = t < 0.0 ? a : (t > 1.0 ? b : a + t * d);
    return glm::length(p - q);
}

bool PolygonSelection::pnpoly(double x, double y) const {
    bool inside = false;
    for (const Edge& e : edges) {
        if ((e.yi > y) != (e.yj > y) && x < e.xi + (y - e.yi) * e.dx / e.dy) inside = !inside;
    }
    return inside;
}

bool PolygonSelection::contains(double x, double y, double z) const {
    const glm::dvec4 s = project(x, y, z, 1.0);
    // Beyond the far plane, or behind a perspective camera.
    if (s.z > 1.0 || s.z < 0.0) return false;
    return pnpoly(s.x, s.y);
}

PolygonSelection::SphereImage PolygonSelection::boundSphere(double x, double y, double z, double radius) const {
    // Over the sphere each clip component moves by at most the radius times
    // the length of its matrix row, so clip x, y, z and w stay in intervals
    // around the centre's. While w stays positive, x / w over the product
    // of two intervals is extreme at their corners: the rectangle below
    // holds the whole image however near or off axis the sphere is.
    SphereImage image;
    const glm::dvec4 k = matrix * glm::dvec4(x, y, z, 1.0);
    const auto reach = [&](int row) {
        return std::fabs(radius) * glm::length(glm::dvec3(matrix[0][row], matrix[1][row], matrix[2][row]));
    };
    const double wMin = k.w - reach(3), wMax = k.w + reach(3);
    if (!(wMin > 0.0)) {
        image.reachesEyePlane = true;
        return image;
    }
    const auto bound = [&](double centre, double e, double scale, double offset, double& low, double& high) {
        const double q[4] = {(centre - e) / wMin, (centre - e) / wMax, (centre + e) / wMin, (centre + e) / wMax};
        const double a = (*std::min_element(q, q + 4) * 0.5 + 0.5) * scale + offset;
        const double b = (*std::max_element(q, q + 4) * 0.5 + 0.5) * scale + offset;
        low = std::min(a, b);
        high = std::max(a, b);
    };
    bound(k.x, reach(0), double(viewport[2]), double(viewport[0]), image.minX, image.maxX);
    bound(k.y, reach(1), double(viewport[3]), double(viewport[1]), image.minY, image.maxY);
    bound(k.z, reach(2), 1.0, 0.0, image.minDepth, image.maxDepth);
    return image;
}

int PolygonSelection::intersectionTest(double x, double y, double z, double radius) const {
    if (count < 1) return OUTSIDE;
    const SphereImage image = boundSphere(x, y, z, radius);
    // A sphere reaching the eye plane has no bounded image.
    if (image.reachesEyePlane) return CROSSING;
    if (image.minDepth > 1.0 || image.maxDepth < 0.0) return OUTSIDE;
    const glm::dvec4 s = project(x, y, z, 1.0);
    const glm::dvec2 centre(s.x, s.y);
    // The circle round the centre's image through the rectangle's farthest
    // corner holds the whole image.
    const double dx = std::max(centre.x - image.minX, image.maxX - centre.x);
    const double dy = std::max(centre.y - image.minY, image.maxY - centre.y);
    const double reachR = std::sqrt(dx * dx + dy * dy);
    for (const Edge& e : edges) {
        if (distanceToSegment({e.xi, e.yi}, {e.xj, e.yj}, centre) <= reachR) return CROSSING;
    }
    // No edge comes near the image: it lies wholly on one side of the outline.
    if (!pnpoly(centre.x, centre.y)) return OUTSIDE;
    // Inside in window terms, but some points may fall outside [0, 1] depth.
    if (image.minDepth < 0.0 || image.maxDepth > 1.0) return CROSSING;
    return INSIDE;
}
