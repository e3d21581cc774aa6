/*
 * Collects points in the layout addPoints takes: three doubles and five bytes each, namely colour
 * and intensity, then class 2. It then drives one build through the engine's C calls: createKTR,
 * addPoints for a range, indexKTR, a wait for the build job, and reading the file back.
 */
#include "support/VoxelFeed.h"

#include <random>

#include "FerroxEngine.h"
#include "core/EnginePools.h"

void VoxelFeed::add(double x, double y, double z, std::array<uint8_t, 4> rgbi) {
    xyz.insert(xyz.end(), {x, y, z});
    for (uint8_t a : rgbi) attributes.push_back(static_cast<char>(a));
    attributes.push_back(2);  // class
}

VoxelFeed VoxelFeed::random(const double box[6], int n, unsigned seed) {
    // A seeded mt19937 draws x, y, z and then four bytes in a fixed order, so the same seed
    // repeats the same points.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    VoxelFeed feed;
    feed.xyz.reserve(size_t(n) * 3);
    feed.attributes.reserve(size_t(n) * 5);
    for (int i = 0; i < n; ++i) {
        feed.add(box[0] + u(rng) * (box[3] - box[0]), box[1] + u(rng) * (box[4] - box[1]),
                 box[2] + u(rng) * (box[5] - box[2]),
                 {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    }
    return feed;
}

bool VoxelFeed::create(const TempFile& output, const double bounds[6], int type, float voxelSize, long long announced) {
    return createKTR(output.widePath().c_str(), bounds, announced, type, voxelSize);
}

bool VoxelFeed::feed(size_t first, size_t count) const {
    // first + count must not pass size().
    return addPoints(xyz.data() + 3 * first, attributes.data() + 5 * first, int(count));
}

std::vector<uint8_t> VoxelFeed::finish(const TempFile& output) {
    indexKTR(0, 0, 0, 1.0);
    ktrCache.WaitAll();
    return output.read();
}

std::vector<uint8_t> VoxelFeed::build(const TempFile& output, const double bounds[6], int type, float voxelSize) const {
    if (!create(output, bounds, type, voxelSize, static_cast<long long>(size())) || !feed(0, size())) return {};
    return finish(output);
}
