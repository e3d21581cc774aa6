/*
 * Builds the world-space prism for one triangle: the constructor takes its vertices and centroid
 * through the matrix and derives the unit normal, and makeClipBox turns these into six
 * normal-and-point pairs for a ClipBox.
 */
#include "edit/TrianglePrism.h"

#include <algorithm>
#include <cmath>
#include <vector>

TrianglePrism::TrianglePrism(const double* v, const glm::dmat4& matrix) {
    glm::dvec3 meshMean(0.0);
    for (int i = 0; i < 3; ++i) {
        const glm::dvec3 mesh(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
        world[i] = glm::dvec3(matrix * glm::dvec4(mesh, 1.0));
        meshMean += mesh;
    }
    centre = glm::dvec3(matrix * glm::dvec4(meshMean / 3.0, 1.0));
    // For w0=(0,0,0), w1=(1,0,0), w2=(0,1,0) this gives n=(0,0,-1); collinear, coincident or
    // non-finite vertices give a zero or non-finite cross product, and normalising it leaves
    // non-finite components, which is what the area test below catches.
    unitNormal = glm::normalize(glm::cross(world[2] - world[0], world[1] - world[0]));
    area = std::isfinite(glm::length(unitNormal));
}

double TrianglePrism::largestVertexDistance() const {
    return std::max({glm::length(world[0] - centre), glm::length(world[1] - centre), glm::length(world[2] - centre)});
}

ClipBox TrianglePrism::makeClipBox(double h, double edgeMargin) const {
    const glm::dvec3& n = unitNormal;
    // With the example above, the edge w0-w1 is (-1,0,0), and crossing it with n=(0,0,-1) gives
    // (0,-1,0), pointing away from w2 and so out of the triangle.
    const glm::dvec3 side0 = glm::normalize(glm::cross(world[0] - world[1], n));
    const glm::dvec3 side1 = glm::normalize(glm::cross(world[2] - world[0], n));
    const glm::dvec3 side2 = glm::normalize(glm::cross(world[1] - world[2], n));
    // The planes are flattened as normal, point, normal, point, in the order the header lists.
    const std::vector<glm::dvec3> planes = {
        n,     centre + h * n,
        -n,    centre - h * n,
        side0, world[0] + edgeMargin * side0,
        side1, world[2] + edgeMargin * side1,
        side2, world[1] + edgeMargin * side2,
        side2, world[1] + edgeMargin * side2,
    };
    ClipBox box;
    box.setPlanes(planes);
    box.setActive(true);
    return box;
}
