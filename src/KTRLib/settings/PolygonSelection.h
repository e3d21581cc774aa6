#pragma once
// A lasso drawn in window pixels, bound to the matrix that carries one
// cloud's own coordinates to clip space (projection x view x model) and to
// the viewport it was drawn in. Built once per selection or pick call.
//
// Window coordinates here run with y up from the bottom of the viewport, as
// OpenGL has them; hosts draw lassos with y down from the top, and the
// constructor flips them by the viewport height alone.
//
// Threads: nothing is written after construction, so the jobs of one call
// may test points and spheres against the same object at once. contains
// runs once per examined point: it allocates nothing.

#include <vector>

#include <glm/glm.hpp>

class PolygonSelection {
public:
    // Answers of intersectionTest, the same codes as ClipBox::testIntersection.
    static constexpr int OUTSIDE = 0, CROSSING = 1, INSIDE = 2;
    // How far a zero-length edge is from everything: a repeated vertex never
    // brings an outline near a sphere.
    static constexpr double NO_SEGMENT = 99999999999.0;

    // matrix: 16 doubles column-major; viewport: x, y, width, height; xy:
    // count (x, y) pairs in host pixels, y counted from the top.
    PolygonSelection(const double matrix[16], const int viewport[4], const int* xy, int count);
    PolygonSelection(const glm::dmat4& matrix, const int viewport[4], const int* xy, int count);

    // Window x, window y, depth (0 near, 1 far) and 0.5 / clip w.
    glm::dvec4 project(double x, double y, double z, double w) const;
    // The point in the cloud's coordinates whose image is window (x, y) at
    // depth z; w is ignored. The result's w is 1.
    glm::dvec4 unProject(double x, double y, double z, double w) const;
    // 0 when no point of the sphere can land inside the lasso, 2 when every
    // point of it does (with a depth in [0, 1]), 1 otherwise.
    int intersectionTest(double x, double y, double z, double radius) const;
    static double distanceToSegment(const glm::dvec2& a, const glm::dvec2& b, const glm::dvec2& p);
    // Whether the point lands inside the lasso with a depth in [0, 1].
    bool contains(double x, double y, double z) const;
    // Whether window position (x, y) lies inside the lasso (crossing parity).
    bool pnpoly(double x, double y) const;

    const glm::dmat4& getMatrix() const { return matrix; }
    int getCount() const { return count; }

private:
    // The window rectangle and depth range that hold the image of a sphere
    // in front of the eye plane, bounded generously (see intersectionTest).
    struct SphereImage {
        bool reachesEyePlane = false;
        double minX = 0, maxX = 0, minY = 0, maxY = 0, minDepth = 0, maxDepth = 0;
    };
    SphereImage boundSphere(double x, double y, double z, double radius) const;

    glm::dmat4 matrix;
    glm::dmat4 inverse;
    int viewport[4];
    // Edge i runs from vertex i to vertex j (j = count - 1 for i = 0, else
    // i - 1), in window pixels with y from the bottom. The differences are
    // formed from the host's integers in 64 bits (exact for any of them) and
    // kept with the ends as doubles, so that a point test converts nothing.
    struct Edge {
        double xi, yi, xj, yj, dx, dy;
    };
    std::vector<Edge> edges;
    int count;
};
