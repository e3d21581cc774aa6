/*
 * Builds a voxel's cube bounds from the grid's minimum and voxel size; corner picks the low or
 * high bound per axis from the CORNERS table.
 */
#include "export/VoxelCube.h"

#include "export/VoxelGrid.h"

const int VoxelCube::CORNERS[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                      {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
const int VoxelCube::TRIANGLES[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 7, 3}, {0, 4, 7},
                                         {2, 5, 1}, {2, 6, 5}, {1, 4, 0}, {1, 5, 4}, {7, 2, 3}, {7, 6, 2}};

VoxelCube::VoxelCube(const KTRInterface::Voxel& voxel, const VoxelGrid& grid) {
    const long long index[3] = {voxel.x, voxel.y, voxel.z};
    const double s = grid.voxelSize;
    for (int axis = 0; axis < 3; ++axis) {
        // With minimum 10, index 3 and size 0.5, low is 11.25 and high is 11.75.
        low[axis] = grid.minimum[axis] + double(index[axis]) * s - s / 2;
        high[axis] = low[axis] + s;
    }
}
