// KXM voxel models built through createKTR, addPoints and indexKTR, checked
// byte for byte against the layout and read back by the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "support/VoxelFeed.h"

namespace {

// The body after the 124-byte header; a shorter file gives an empty vector.
std::vector<uint8_t> tail(const std::vector<uint8_t>& file) {
    return file.size() < 124 ? std::vector<uint8_t>{} : std::vector<uint8_t>(file.begin() + 124, file.end());
}

// Reads a T at a byte offset through memcpy, so alignment does not matter, in host byte order.
template <typename T>
T field(const std::vector<uint8_t>& file, size_t at) {
    T value;
    std::memcpy(&value, file.data() + at, sizeof value);
    return value;
}

// Building prints, so stdout is captured and dropped.
std::vector<uint8_t> buildQuietly(const VoxelFeed& feed, const double bounds[6], int type, float voxelSize) {
    TempFile out("model.kxm", {});
    testing::internal::CaptureStdout();
    std::vector<uint8_t> bytes = feed.build(out, bounds, type, voxelSize);
    testing::internal::GetCapturedStdout();
    return bytes;
}

TEST(VoxelBuildTest, OneVoxelModelWithAndWithoutColours) {
    const double unit[6] = {0, 0, 0, 1, 1, 1};
    VoxelFeed feed;
    feed.add(0.5, 0.5, 0.5, {10, 20, 30, 200});
    feed.add(0.25, 1.0, 0.0, {20, 30, 40, 100});  // on the bounds: inside
    // Both points fall in the one voxel, and their attributes are averaged: 10 and 20 give 15, 20
    // and 30 give 25, 30 and 40 give 35, and 200 and 100 give 150.
    const std::vector<uint8_t> coloured = buildQuietly(feed, unit, 2, 1.0f);
    // 124 header bytes, one structure byte and three colour bytes.
    ASSERT_EQ(coloured.size(), 128u);
    // Structure byte 0x00 (a leaf), then R 15, G 25, (35 & 0xF0) | (150 >> 4).
    EXPECT_EQ(tail(coloured), (std::vector<uint8_t>{0x00, 15, 25, 0x29}));
    EXPECT_EQ(field<uint32_t>(coloured, 0), 1u);   // format id
    EXPECT_EQ(field<int32_t>(coloured, 4), 90);    // version
    EXPECT_EQ(field<int32_t>(coloured, 8), 1);     // nodes
    EXPECT_EQ(field<int64_t>(coloured, 12), 1);    // points = nodes
    EXPECT_EQ(field<double>(coloured, 44), 1.0);   // max x
    EXPECT_EQ(field<uint64_t>(coloured, 84), 128u);  // reserved = L
    EXPECT_EQ(field<int64_t>(coloured, 92), 0);    // spacing
    EXPECT_EQ(field<double>(coloured, 100), 1.0);  // quantum

    // Types 3 and 7 store no colour, only the structure byte: 125 bytes.
    for (int type : {3, 7}) {
        const std::vector<uint8_t> plain = buildQuietly(feed, unit, type, 1.0f);
        ASSERT_EQ(plain.size(), 125u) << type;
        EXPECT_EQ(field<uint64_t>(plain, 84), 125u);
        EXPECT_EQ(tail(plain), (std::vector<uint8_t>{0x00}));
    }
}

TEST(VoxelBuildTest, SplitsOnTheLongestSideAndStoresOnlyFilledHalves) {
    const double box[6] = {0, 0, 0, 2, 1, 1};
    VoxelFeed onMidpoint;
    onMidpoint.add(1.0, 0.5, 0.5, {255, 0, 0, 0});  // the midpoint goes to child 0
    // The 2-by-1-by-1 box splits on x at 1. Structure bit 0 marks child 0 filled, so 0x01 is lower
    // only and 0x02 upper only.
    EXPECT_EQ(tail(buildQuietly(onMidpoint, box, 2, 1.0f)), (std::vector<uint8_t>{0x01, 255, 0, 0}));

    VoxelFeed upper;
    upper.add(1.5, 0.5, 0.5, {0, 255, 0, 0});
    EXPECT_EQ(tail(buildQuietly(upper, box, 2, 1.0f)), (std::vector<uint8_t>{0x02, 0, 255, 0}));
}

TEST(VoxelBuildTest, TheFifthNodeGoesToTheNextStructureByte) {
    // x 0..4 halves at 2, then at 1 and 3: root, [0,2], [0,1], [1,2], [2,4]
    // with only its lower half [2,3] filled.
    const double box[6] = {0, 0, 0, 4, 1, 1};
    VoxelFeed feed;
    feed.add(0.5, 0.5, 0.5, {1, 1, 1, 0});
    feed.add(1.5, 0.5, 0.5, {2, 2, 2, 0});
    feed.add(2.5, 0.5, 0.5, {3, 3, 3, 0});
    const std::vector<uint8_t> file = buildQuietly(feed, box, 3, 1.0f);
    // Six nodes: root, [0,2], [0,1], [1,2], [2,4] and [2,3].
    EXPECT_EQ(field<int32_t>(file, 8), 6);
    // Two bits per node, low bits first. 0x0F holds root 11, [0,2] 11, [0,1] 00 and [1,2] 00. 0x01
    // holds [2,4] 01 and [2,3] 00. Type 3 adds no colour bytes.
    EXPECT_EQ(tail(file), (std::vector<uint8_t>{0x0F, 0x01}));
}

TEST(VoxelBuildTest, TheEngineReadsABuiltModelBack) {
    const double box[6] = {-5, 10, 0, 5, 20, 3};
    const VoxelFeed feed = VoxelFeed::random(box, 5000, 3);
    TempFile out("model.kxm", {});
    testing::internal::CaptureStdout();
    ASSERT_TRUE(VoxelFeed::create(out, box, 2, 0.7f, 5000));
    ASSERT_TRUE(feed.feed(0, feed.size()));
    EXPECT_EQ(getKTRProgress(0), 5000);
    const std::vector<uint8_t> file = VoxelFeed::finish(out);
    EXPECT_EQ(getKTRProgress(1), 5000);  // every point counted in a voxel
    EXPECT_EQ(getKTRProgress(2), 0);
    EXPECT_FALSE(addPoints(feed.xyz.data(), feed.attributes.data(), 1));  // the build is over
    const int id = loadPointCloudFile(out.widePath().c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_GE(id, 0);
    // The engine reads the length stored at byte 84 as the reserved value.
    EXPECT_EQ(getReserved(id), static_cast<long long>(file.size()));
    // The engine counts one point per node, the node count at byte 8.
    EXPECT_EQ(getPointCount(id), field<int32_t>(file, 8));
    testing::internal::CaptureStdout();
    closePointCloud(id);
    testing::internal::GetCapturedStdout();
}

TEST(VoxelBuildTest, RefusedBuildsAndPoints) {
    const double unit[6] = {0, 0, 0, 1, 1, 1};
    const double flat[6] = {0, 0, 0, 1, 0, 1};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        const double* bounds;
        float voxelSize;
    };
    for (const Case& c : {Case{"zero size", unit, 0.0f}, Case{"negative size", unit, -1.0f}, Case{"NaN size", unit, nan},
                          Case{"infinite size", unit, inf}, Case{"more than 256 halvings", unit, 1e-30f},
                          Case{"flat bounds", flat, 1.0f}}) {
        TempFile out("refused.kxm", {});
        EXPECT_FALSE(VoxelFeed::create(out, c.bounds, 2, c.voxelSize, 10)) << c.name;
        // No build is open after a refused create, so even a zero-point add fails.
        EXPECT_FALSE(addPoints(nullptr, nullptr, 0)) << c.name;  // no build collects
    }
    // 256 halvings are still allowed: the mean side of 1 halves every 3.
    // A point then descends about 250 levels, and the model still opens.
    TempFile deep("deep.kxm", {});
    ASSERT_TRUE(VoxelFeed::create(deep, unit, 2, 1e-25f, 10));
    VoxelFeed one;
    one.add(0.3, 0.6, 0.9, {9, 9, 9, 9});
    EXPECT_TRUE(one.feed(0, 1));
    testing::internal::CaptureStdout();
    // About 250 nodes at two bits each need more than 60 structure bytes.
    EXPECT_GT(VoxelFeed::finish(deep).size(), 124u + 60u);
    const int id = loadPointCloudFile(deep.widePath().c_str());
    EXPECT_GE(id, 0);
    closePointCloud(id);
    testing::internal::GetCapturedStdout();

    VoxelFeed outside;
    // x 1.5 lies outside the unit box, and a NaN z has no place. Both are dropped silently:
    // feeding succeeds, but progress stays 0.
    outside.add(1.5, 0.5, 0.5);
    outside.add(0.5, 0.5, std::nan(""));
    TempFile out("outside.kxm", {});
    ASSERT_TRUE(VoxelFeed::create(out, unit, 2, 0.5f, 2));
    EXPECT_TRUE(outside.feed(0, 2));
    EXPECT_EQ(getKTRProgress(0), 0);
    // A build without points writes no voxel: the output stays empty.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(VoxelFeed::finish(out).empty());
    testing::internal::GetCapturedStdout();
}

}  // namespace
