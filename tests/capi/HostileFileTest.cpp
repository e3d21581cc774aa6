// Files made to break the reader: each is refused with -1, nothing crashes
// (the suite also runs under AddressSanitizer) and nothing is written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "support/KtrFixtureWriter.h"
#include "support/TempFile.h"
#include "tree/PointClouds.h"

namespace {

using W = KtrFixtureWriter;

W threeNodes(int version) {
    W w(version);
    w.addNode(W::CHILD_LOWER | W::CHILD_UPPER | W::SPLIT_X, {{0.1, 0.1, 0.1}});
    w.addNode(W::SPLIT_Y, {{0.2, 0.2, 0.2}, {0.3, 0.1, 0.1}});
    w.addNode(W::SPLIT_Y, {{0.7, 0.1, 0.1}});
    return w;
}

std::vector<uint8_t> chainOfSingleChildren(int nodes) {
    W w(17);
    w.header().bounds[3] = 1e6;
    for (int i = 0; i < nodes - 1; ++i) w.addNode(W::CHILD_LOWER | W::SPLIT_X, {});
    w.addNode(W::SPLIT_X, {{0, 0, 0}});
    return w.bytes();
}

// A version-18 stream whose last record has its delta but not all of its
// attribute word: the one-byte deltas make the stream too short for its
// record count, which the table check sees without reading the stream.
std::vector<uint8_t> v18LastRecordCut() {
    W w(18);
    w.addNode(0, {{0.05, 0.05, 0.05}, {0.15, 0.05, 0.05}, {0.25, 0.05, 0.05}}, 17, 1000);
    int records = 0;
    const std::vector<uint8_t> stream = W::v18Stream(w.node(0).points, 0.1, &records);
    EXPECT_EQ(records, 3);
    EXPECT_EQ(stream.size(), 12u);
    w.node(0).dataLength = uint32_t(stream.size() - 1);
    return w.bytes();
}

struct Hostile {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
};

TEST(HostileFiles, AreRefusedWithoutCrashOrWrite) {
    const Hostile cases[] = {
        {"node count far above the table",
         [] {
             W w = threeNodes(17);
             w.header().nodeCount = 50'000'000;
             return w.bytes();
         }},
        {"a record that the child flags never reach",
         [] {
             W w = threeNodes(17);
             w.addNode(0, {{0.1, 0.1, 0.1}});
             return w.bytes();
         }},
        {"negative node count",
         [] {
             W w = threeNodes(17);
             w.header().nodeCount = -3;
             return w.bytes();
         }},
        {"table cut short",
         [] {
             std::vector<uint8_t> bytes = threeNodes(17).bytes();
             bytes.resize(124 + 14 + 5);
             return bytes;
         }},
        {"child flags running past the table",
         [] {
             W w = threeNodes(18);
             w.node(2).flags |= W::CHILD_LOWER;
             return w.bytes();
         }},
        {"data offset past the end",
         [] {
             W w = threeNodes(17);
             w.node(1).dataOffset = 1ull << 40;
             return w.bytes();
         }},
        {"data offset plus size wrapping around",
         [] {
             W w = threeNodes(18);
             w.node(1).dataOffset = ~uint64_t(0) - 4;
             return w.bytes();
         }},
        {"data overlapping the node table",
         [] {
             W w = threeNodes(17);
             w.node(2).dataOffset = 124;
             return w.bytes();
         }},
        {"bytes per point record 13",
         [] {
             W w = threeNodes(17);
             w.node(1).bytesPerPoint = 13;
             return w.bytes();
         }},
        {"point count above the original count",
         [] {
             W w = threeNodes(17);
             w.node(2).pointCount = 2;
             return w.bytes();
         }},
        {"a chain of 100,000 single children", [] { return chainOfSingleChildren(100'000); }},
        {"a chain just deeper than any tree", [] { return chainOfSingleChildren(258); }},
        {"a v18 stream whose last record runs past its length", v18LastRecordCut},
        {"version 19",
         [] {
             W w = threeNodes(17);
             w.header().version = 19;
             return w.bytes();
         }},
        {"version 16",
         [] {
             W w = threeNodes(17);
             w.header().version = 16;
             return w.bytes();
         }},
        {"NaN bound",
         [] {
             W w = threeNodes(17);
             w.header().bounds[4] = std::nan("");
             return w.bytes();
         }},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = c.make();
        TempFile file("hostile.ktr", bytes);
        testing::internal::CaptureStdout();
        const int id = loadPointCloudFile(file.widePath().c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(id, -1) << out;
        EXPECT_NE(out.find("Cannot open point cloud: "), std::string::npos) << "says why: " << out;
        EXPECT_EQ(out.find("NODES"), std::string::npos) << out;
        EXPECT_TRUE(pointClouds.empty());
        EXPECT_EQ(loaded, 0);
        EXPECT_EQ(file.read(), bytes) << "nothing is written to a refused file";
    }
}

TEST(HostileFiles, DeepestAllowedChainStillOpens) {
    TempFile file("deep.ktr", chainOfSingleChildren(257));
    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(file.widePath().c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(id, 0);
    EXPECT_EQ(getNodeCount(id), 257);
    EXPECT_EQ(getPointCount(id), 1);
    testing::internal::CaptureStdout();
    closePointCloud(id);
    testing::internal::GetCapturedStdout();
}

TEST(HostileFiles, AStreamCutInsideALongRecordFailsOnlyThatNode) {
    // Long deltas make the stream long enough for its record count, so only
    // decoding finds the cut: the file opens (the table is sound), and the
    // node's points cannot be read, cleanly.
    W w(18);
    w.header().bounds[3] = w.header().bounds[4] = w.header().bounds[5] = 100;
    w.addNode(0, {{0.0, 0.0, 0.0}, {90.0, 90.0, 90.0}}, 17, 1);
    const std::vector<uint8_t> stream = W::v18Stream(w.node(0).points, 0.0001, nullptr);
    ASSERT_GT(stream.size(), 4u + 4u + 1u) << "the second record needs a long delta";
    w.node(0).dataLength = uint32_t(stream.size() - 1);
    const std::vector<uint8_t> bytes = w.bytes();
    TempFile file("cut.ktr", bytes);
    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(file.widePath().c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(id, 0);
    double xyz[6] = {5, 5, 5, 5, 5, 5};
    unsigned char attributes[10];
    EXPECT_EQ(getNodePointCount(id, 0), 2);
    EXPECT_EQ(getNodePoints(xyz, attributes, id, 0, false), 0);
    EXPECT_EQ(xyz[0], 5);
    testing::internal::CaptureStdout();
    closePointCloud(id);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(file.read(), bytes);
}

}  // namespace
