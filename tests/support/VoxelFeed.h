#pragma once
// Points for voxel-model builds, fed through the C interface as a host feeds
// them, and the finished model read back as bytes.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/TempFile.h"

class VoxelFeed {
public:
    void add(double x, double y, double z, std::array<uint8_t, 4> rgbi = {0, 0, 0, 0});
    // n points spread at random over box (min x, y, z, max x, y, z) with
    // random colours; the same seed gives the same points.
    static VoxelFeed random(const double box[6], int n, unsigned seed);
    size_t size() const { return xyz.size() / 3; }

    // createKTR (type, voxel size) at the file's path, addPoints for points
    // [first, first + count), nothing else.
    static bool create(const TempFile& output, const double bounds[6], int type, float voxelSize, long long announced);
    bool feed(size_t first, size_t count) const;
    // indexKTR and wait until the build job has ended; the output's bytes.
    static std::vector<uint8_t> finish(const TempFile& output);
    // create, feed everything in one call, finish.
    std::vector<uint8_t> build(const TempFile& output, const double bounds[6], int type, float voxelSize) const;

    std::vector<double> xyz;
    std::vector<char> attributes;
};
