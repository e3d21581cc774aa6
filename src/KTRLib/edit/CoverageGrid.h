#pragma once
// How much of a triangle the points near it cover: a grid of square cells
// of side q laid in the triangle's plane, from the triangle's own frame
// (origin at the centroid g, y axis towards the first vertex). A cell
// counts when the sphere of radius q round its lower corner reaches the
// triangle widened by h beyond every edge; a counted cell is covered when
// at least one point falls into it.
//
// Cells are bounded: a grid of more than MAX_CELLS cells (a tiny q under a
// large triangle) is not laid at all, and counts nothing. A point whose
// cell lies outside the grid is left out, never wrapped into another row.
//
// A plain value used on one thread.

#include <vector>

#include <glm/glm.hpp>

class TrianglePrism;

class CoverageGrid {
public:
    static constexpr double MAX_CELLS = 1e8;

    // triangle: with area, in world coordinates; q > 0.
    CoverageGrid(const TrianglePrism& triangle, double halfThickness, double q);

    bool isLaid() const { return laid; }
    // Adds the counted cells to counts[0] and those that none of the points
    // (world x, y, z, three doubles each) falls into to counts[1].
    void count(const std::vector<double>& points, long long counts[2]) const;

private:
    glm::dvec2 frame(const glm::dvec3& p) const { return {glm::dot(sx, p - origin), glm::dot(sy, p - origin)}; }
    void layCells(const TrianglePrism& triangle, double halfThickness);

    glm::dvec3 origin, sx, sy;
    double q;
    double minX = 9999999999.0, maxX = -9999999999.0, minY = 9999999999.0, maxY = -9999999999.0;
    long long nx = 0, ny = 0;
    bool laid = false;
    std::vector<long long> cells;  // indices y x nx + x of the counted cells, ascending
};
