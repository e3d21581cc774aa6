#pragma once
// The thin prism around one triangle: a ClipBox whose six planes enclose a
// slab of half thickness h over the triangle. The collision tests, the
// distance classification and the triangle selection all build it here.
//
// Planes, each an outward normal and a point, in this order (n the unit
// normal (w2 - w0) x (w1 - w0), g the centroid):
//   0: n through g + h n        1: -n through g - h n
//   2: edge w0-w1 through w0    3: edge w2-w0 through w2
//   4: edge w1-w2 through w1    5: plane 4 again
// The side normals are crossed with n, so they point out of the triangle
// whatever its winding. The box centre is g, so getDistanceFromPlane gives
// the signed distance from the triangle's plane. A triangle without area
// (collinear or coincident vertices, or vertices that are not finite) has
// no normal and so no prism.
//
// A plain value: build it on one thread, then copy its box to whoever
// tests points with it.

#include <glm/glm.hpp>

#include "settings/ClipBox.h"

class TrianglePrism {
public:
    // vertices: nine doubles, three vertices of x, y, z in mesh coordinates;
    // matrix takes them to world coordinates (column-major, w = 1).
    TrianglePrism(const double* vertices, const glm::dmat4& matrix);

    bool hasArea() const { return area; }
    const glm::dvec3& vertex(int i) const { return world[i]; }
    // The mean of the mesh vertices taken to world coordinates.
    const glm::dvec3& centroid() const { return centre; }
    const glm::dvec3& normal() const { return unitNormal; }
    // The largest distance from the centroid to a vertex.
    double largestVertexDistance() const;

    // The prism as a switched-on box with the identity transformation. The
    // side planes (2 to 5) move outward by edgeMargin, so that the slab
    // reaches that far beyond every edge. Only for a triangle with area.
    ClipBox makeClipBox(double halfThickness, double edgeMargin = 0.0) const;

private:
    glm::dvec3 world[3];
    glm::dvec3 centre;
    glm::dvec3 unitNormal;
    bool area;
};
