/*
 * Keeps an oriented box's planes, colour, transformation, centre and mode behind one mutex, and
 * tests points, spheres and plane equations against it. Public members lock once; the private
 * helpers take no lock and run only while it is held. Points and radii are moved by the
 * transformation onto the untransformed planes, while getPlaneEquation moves the planes instead.
 */
#include "settings/ClipBox.h"

#include <cmath>

ClipBox::ClipBox() { planes.reserve(12); }

std::vector<glm::dvec3> ClipBox::planesFromRecords(const double records[36]) {
    // Records come as +X, +Y, +Z, -X, -Y, -Z; visiting them 0, 3, 1, 4, 2, 5 puts the two faces of
    // each axis side by side.
    static const int order[6] = {0, 3, 1, 4, 2, 5};
    std::vector<glm::dvec3> out;
    out.reserve(12);
    for (int k : order) {
        const double* r = records + 6 * k;
        out.emplace_back(r[0], r[1], r[2]);
        out.emplace_back(r[3], r[4], r[5]);
    }
    return out;
}

ClipBox::ClipBox(const ClipBox& other) {
    // std::mutex cannot be copied, so the new box keeps its own unlocked mutex and only the source
    // is locked.
    std::lock_guard<std::mutex> lock(other.mutex);
    planes = other.planes;
    planes.reserve(12);
    active = other.active;
    colour = other.colour;
    transformation = other.transformation;
    centre = other.centre;
    mode = other.mode;
}

ClipBox& ClipBox::operator=(const ClipBox& other) {
    if (this == &other) return *this;
    ClipBox copy(other);  // takes only other's lock, so two boxes never lock each other
    std::lock_guard<std::mutex> lock(mutex);
    planes = std::move(copy.planes);
    active = copy.active;
    colour = copy.colour;
    transformation = copy.transformation;
    centre = copy.centre;
    mode = copy.mode;
    return *this;
}

void ClipBox::activate(const std::vector<glm::dvec3>& newPlanes, const std::array<float, 4>& rgba, int newMode) {
    std::lock_guard<std::mutex> lock(mutex);
    colour = rgba;
    planes = newPlanes;
    setCentreFromPlanes();
    active = true;
    mode = newMode;
}

void ClipBox::setRGB(float r, float g, float b, float a) {
    std::lock_guard<std::mutex> lock(mutex);
    colour = {r, g, b, a};
}

std::array<float, 4> ClipBox::getRGB() const {
    std::lock_guard<std::mutex> lock(mutex);
    return colour;
}

void ClipBox::setTransformation(const glm::dmat4& t) {
    std::lock_guard<std::mutex> lock(mutex);
    transformation = t;
}

glm::dmat4 ClipBox::getTransformation() const {
    std::lock_guard<std::mutex> lock(mutex);
    return transformation;
}

void ClipBox::setCentreFromPlanes() {
    // With fewer than four vectors the +X and -X points are not both there, so the previous centre
    // is kept.
    if (planes.size() >= 4) centre = (planes[1] + planes[3]) * 0.5;
}

void ClipBox::setPlanes(const std::vector<glm::dvec3>& newPlanes) {
    std::lock_guard<std::mutex> lock(mutex);
    planes = newPlanes;
    setCentreFromPlanes();
}

std::vector<glm::dvec3> ClipBox::getClipPlanes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return planes;
}

void ClipBox::setActive(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    active = on;
}

bool ClipBox::isActive() const {
    std::lock_guard<std::mutex> lock(mutex);
    return active;
}

void ClipBox::setMode(int m) {
    std::lock_guard<std::mutex> lock(mutex);
    mode = m;
}

int ClipBox::getMode() const {
    std::lock_guard<std::mutex> lock(mutex);
    return mode;
}

glm::dvec3 ClipBox::getCentre() const {
    std::lock_guard<std::mutex> lock(mutex);
    return centre;
}

glm::dvec3 ClipBox::transformed(double x, double y, double z) const {
    return glm::dvec3(transformation * glm::dvec4(x, y, z, 1.0));
}

bool ClipBox::contains(double x, double y, double z) const {
    std::lock_guard<std::mutex> lock(mutex);
    const glm::dvec3 q = transformed(x, y, z);
    for (int i = 0; i < planeCount(); ++i) {
        // Positive means past this face along its outward normal; e.g. a point 0.5 beyond +X gives
        // 0.5 and is rejected.
        if (glm::dot(q - planes[2 * i + 1], planes[2 * i]) > 0.0) return false;
    }
    return true;
}

int ClipBox::testIntersection(double x, double y, double z, double radius) const {
    std::lock_guard<std::mutex> lock(mutex);
    const glm::dvec3 q = transformed(x, y, z);
    const double r = glm::length(transformation * glm::dvec4(0.0, 0.0, radius, 0.0));
    bool crossing = false;
    for (int i = 0; i < planeCount(); ++i) {
        const double d = glm::dot(q - planes[2 * i + 1], planes[2 * i]);
        // A near face marks a crossing, but the loop goes on, since a later face can still return
        // 0; d of exactly r falls in neither branch and counts as inside. E.g. d = 5, r = 2
        // returns 0 at once.
        if (std::fabs(d) < r) {
            crossing = true;
        } else if (d > r) {
            return 0;
        }
    }
    return crossing ? 1 : 2;
}

glm::dvec4 ClipBox::getPlaneEquation(int i) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (i < 0 || i >= planeCount()) return glm::dvec4(0.0);
    // The normal is moved as a direction (w 0) and the point as a position (w 1), so a translation
    // shifts only the point.
    const glm::dvec3 n(transformation * glm::dvec4(planes[2 * i], 0.0));
    const glm::dvec3 p(transformation * glm::dvec4(planes[2 * i + 1], 1.0));
    return glm::dvec4(-n, glm::dot(n, p));
}

double ClipBox::getDistanceFromPlane(const glm::dvec4& q) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (planes.empty()) return 0.0;
    // q's own w is used, and the result is measured from the untransformed centre along the
    // untransformed +X normal.
    const glm::dvec3 t(transformation * q);
    return glm::dot(t - centre, planes[0]);
}
