#include "builder/KTRSparseGrid.h"

#include <cmath>

#include "format/KTRPoint.h"

KTRSparseGrid::KTRSparseGrid(double maxX, double maxY, double maxZ, double minX, double minY, double minZ, double cell)
    : cell(cell) {
    minimum[0] = minX, minimum[1] = minY, minimum[2] = minZ;
    maximum[0] = maxX, maximum[1] = maxY, maximum[2] = maxZ;
    nx = int64_t(std::ceil((maxX - minX) / cell));
    ny = int64_t(std::ceil((maxY - minY) / cell));
    nz = int64_t(std::ceil((maxZ - minZ) / cell));
    cellCount = (nx + 1) * (ny + 1) * (nz + 1);
    if (cellCount <= DENSE_LIMIT) {
        dense = true;
        denseSet.assign(size_t((cellCount + 63) / 64), 0);
    } else {
        dense = false;
        sparseSet = std::make_unique<std::unordered_set<int64_t>>();
        sparseSet->max_load_factor(1.0f);
        sparseSet->reserve(131068);
    }
}

KTRSparseGrid::KTRSparseGrid(const KTRSparseGrid& other)
    : KTRSparseGrid(other.maximum[0], other.maximum[1], other.maximum[2], other.minimum[0], other.minimum[1],
                    other.minimum[2], other.cell) {}

int64_t KTRSparseGrid::cellKey(const KTRPoint& p) const {
    double fx = (p.x - minimum[0]) / cell, fy = (p.y - minimum[1]) / cell, fz = (p.z - minimum[2]) / cell;
    // Only points of the box (up to its maximum face) have a cell; testing
    // before the conversion also keeps far-off or NaN values from
    // overflowing it.
    if (!(fx > -1.0 && fy > -1.0 && fz > -1.0 && fx < double(nx + 1) && fy < double(ny + 1) && fz < double(nz + 1)))
        return -1;
    int64_t ix = int64_t(fx), iy = int64_t(fy), iz = int64_t(fz);
    // Strides nx and ny (not nx + 1): a point with ix = nx shares the flag of
    // cell (0, iy + 1, iz); the index still stays below the cell count.
    int64_t index = (iz * ny + iy) * nx + ix;
    return index < 0 || index >= cellCount ? -1 : index;
}

void KTRSparseGrid::cellKeys(const KTRPoint* points, size_t n, int64_t* keys) const {
    for (size_t i = 0; i < n; ++i) keys[i] = cellKey(points[i]);
}
