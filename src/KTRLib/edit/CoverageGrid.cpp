/*
 * Builds a 2-D frame in the triangle's plane, takes the vertices' bounding box there, and lays a
 * row-major grid over it, keeping the ascending indices of the cells near the triangle. count then
 * maps each point into that frame and finds its cell by binary search.
 */
#include "edit/CoverageGrid.h"

#include <algorithm>
#include <cmath>

#include "edit/TrianglePrism.h"

CoverageGrid::CoverageGrid(const TrianglePrism& triangle, double h, double cell)
    : origin(triangle.centroid()), q(cell) {
    const glm::dvec3 f = -triangle.normal();
    sx = glm::normalize(glm::cross(f, triangle.vertex(0) - origin));
    // sx is perpendicular to both the plane normal and the direction to vertex 0, so sy lies along
    // that direction within the plane.
    sy = glm::cross(sx, f);
    for (int k = 0; k < 3; ++k) {
        const glm::dvec2 v = frame(triangle.vertex(k));
        minX = std::min(minX, v.x);
        maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y);
        maxY = std::max(maxY, v.y);
    }
    // The tests are written negated so that NaN sizes also stop here.
    if (!(q > 0.0) || !(maxX > minX) || !(maxY > minY)) return;
    // Extents of 3.0 by 2.0 with q 0.5 give 6 columns and 4 rows, 24 cells.
    const double columns = std::ceil((maxX - minX) / q), rows = std::ceil((maxY - minY) / q);
    if (!(columns * rows <= MAX_CELLS)) return;
    nx = static_cast<long long>(columns);
    ny = static_cast<long long>(rows);
    layCells(triangle, h);
    laid = true;
}

void CoverageGrid::layCells(const TrianglePrism& triangle, double h) {
    // The widened prism rebuilt in frame coordinates, where the triangle
    // lies in z = 0 round the origin.
    double vertices[9];
    for (int k = 0; k < 3; ++k) {
        const glm::dvec2 v = frame(triangle.vertex(k));
        vertices[3 * k] = v.x;
        vertices[3 * k + 1] = v.y;
        vertices[3 * k + 2] = 0.0;
    }
    const TrianglePrism flat(vertices, glm::dmat4(1.0));
    if (!flat.hasArea()) return;
    const ClipBox prism = flat.makeClipBox(h, h);
    // The row-major loops push indices in ascending order, which count's lower_bound needs.
    for (long long iy = 0; iy < ny; ++iy) {
        const double y = minY + double(iy) * q;
        for (long long ix = 0; ix < nx; ++ix) {
            if (prism.testIntersection(minX + double(ix) * q, y, 0.0, q) != 0) cells.push_back(iy * nx + ix);
        }
    }
}

void CoverageGrid::count(const std::vector<double>& points, long long counts[2]) const {
    if (!laid) return;
    // Marks each counted cell once, so many points in one cell cover it only once.
    std::vector<bool> reached(cells.size(), false);
    size_t covered = 0;
    for (size_t i = 0; i + 2 < points.size(); i += 3) {
        const glm::dvec2 p = frame(glm::dvec3(points[i], points[i + 1], points[i + 2]));
        const double cx = (p.x - minX) / q, cy = (p.y - minY) / q;
        // Truncated like the cells' own corners; NaN fails both tests.
        if (!(cx > -1.0 && cx < double(nx)) || !(cy > -1.0 && cy < double(ny))) continue;
        const long long index = static_cast<long long>(cy) * nx + static_cast<long long>(cx);
        const auto found = std::lower_bound(cells.begin(), cells.end(), index);
        if (found == cells.end() || *found != index) continue;
        const size_t k = size_t(found - cells.begin());
        if (!reached[k]) {
            reached[k] = true;
            ++covered;
        }
    }
    counts[0] += static_cast<long long>(cells.size());
    // With 10 counted cells and 3 reached, this adds 10 and 7.
    counts[1] += static_cast<long long>(cells.size() - covered);
}
