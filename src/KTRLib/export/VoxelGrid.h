#pragma once
// The voxel grid of one export: the clamped voxel size, the scaled minimum
// of the cloud's own bounding box (its position and model matrix are not
// applied) and the cells per axis.

class VoxelGrid {
public:
    static constexpr double MIN_VOXEL_SIZE = 0.01;
    static constexpr double MAX_VOXEL_SIZE = 1000.0;
    // Cells with fewer points are gathered (and counted as progress, and
    // own atlas room) but not written: stray points make no cubes.
    static constexpr long long MIN_WRITTEN_POINTS = 11;

    // The grid of no cloud: 0 cells on every axis, minimum 0.
    explicit VoxelGrid(double voxelSize);
    // cells per axis = ceil((maximum x scale - minimum x scale) / size), at
    // least 1: a cloud flat on an axis has one layer of cells there, so its
    // cells keep distinct keys and a schematic of it is not empty.
    VoxelGrid(const double box[6], double voxelSize, double scale);

    // The size clamped to [MIN_VOXEL_SIZE, MAX_VOXEL_SIZE]; NaN gives the minimum.
    static double clampVoxelSize(double size);

    // Every side finite and nx x ny x nz below 2^62, so every cell key and
    // every index product fits a signed 64-bit integer.
    bool isValid() const { return valid; }
    long long cellCount() const { return cells[0] * cells[1] * cells[2]; }

    double voxelSize;
    double minimum[3] = {0, 0, 0};
    long long cells[3] = {0, 0, 0};

private:
    bool valid = true;
};
