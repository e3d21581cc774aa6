/*
 * Sizes one export's voxel grid from a cloud's bounding box by scaling each axis's minimum and
 * dividing its scaled extent by the clamped voxel size.
 */
#include "export/VoxelGrid.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double CELL_LIMIT = 4611686018427387904.0;  // 2^62
}

VoxelGrid::VoxelGrid(double size) : voxelSize(clampVoxelSize(size)) {}

VoxelGrid::VoxelGrid(const double box[6], double size, double scale) : voxelSize(clampVoxelSize(size)) {
    double total = 1.0;
    for (int axis = 0; axis < 3; ++axis) {
        minimum[axis] = box[axis] * scale;
        const double side = std::ceil((box[axis + 3] * scale - minimum[axis]) / voxelSize);
        const double n = side > 1.0 ? side : 1.0;
        total *= n;
        // The check runs before cells is set, so a rejected grid keeps 0 on this axis and the axes
        // after it; for example, x from 0 to 10 at size 0.5 gives a side of 20.
        if (!std::isfinite(side) || !std::isfinite(minimum[axis]) || !(total < CELL_LIMIT)) {
            valid = false;
            return;
        }
        cells[axis] = static_cast<long long>(n);
    }
}

double VoxelGrid::clampVoxelSize(double size) {
    if (std::isnan(size)) return MIN_VOXEL_SIZE;
    return std::min(std::max(size, MIN_VOXEL_SIZE), MAX_VOXEL_SIZE);
}
