#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "BuiltCloud.h"
#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "support/PoolBlocker.h"
#include "support/TestTime.h"
#include "format/KTRNodeRecord.h"

namespace fs = std::filesystem;

namespace {

const double CUBE[6] = {0, 0, 0, 10, 10, 10};

std::vector<unsigned char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

FedPoints threePoints() {
    const unsigned char a[5] = {1, 2, 3, 4, 5};
    FedPoints p;
    p.add(1, 1, 1, a), p.add(2, 2, 2, a), p.add(9, 9, 9, a);
    return p;
}

TEST(BuildDriver, ASmallVersion17BuildHasTheExactLayout) {
    std::string path = BuiltCloud::tempPath("driver_small.ktr");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(BuiltCloud::build(path, CUBE, threePoints(), BuildSettings()));
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("Compile..\nFinalise..\n"), std::string::npos);
    std::vector<unsigned char> bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 124u + 14u + 3u * 14u);
    KTRNodeRecord root = KTRNodeRecord::read(bytes.data() + 124, 17);
    EXPECT_EQ(root.bytesPerPoint, 14);
    EXPECT_EQ(root.pointCount, 3);
    EXPECT_EQ(root.originalPointCount, 3);
    EXPECT_EQ(root.dataOffset, 138u);
    EXPECT_EQ(getKTRProgress(1), 3);
    EXPECT_EQ(getKTRProgress(7), 0);
    EXPECT_FALSE(addPoints(nullptr, nullptr, 0));  // the finished build takes no more
}

// A finished store lets go of its mappings in the background: its names
// must be settled when the build ends, and the same path built over at once.
TEST(BuildDriver, AFinishedFileIsWholeAtOnceAndItsPathCanBeBuiltAgain) {
    std::string path = BuiltCloud::tempPath("driver_again.ktr");
    const unsigned char a[5] = {7, 7, 7, 7, 7};
    for (int round = 0; round < 3; ++round) {
        FedPoints pts = threePoints();
        for (int k = 0; k < round; ++k) pts.add(5, 5, 5 + k, a);
        ASSERT_TRUE(BuiltCloud::build(path, CUBE, pts, BuildSettings()));
        EXPECT_FALSE(fs::exists(path + ".scratch"));
        const std::vector<unsigned char> bytes = fileBytes(path);
        ASSERT_EQ(bytes.size(), 124u + 14u + (3u + unsigned(round)) * 14u) << round;
        EXPECT_EQ(KTRNodeRecord::read(bytes.data() + 124, 17).pointCount, 3 + round);
    }
}

TEST(BuildDriver, IndexArgumentsAreClampedAndTheQuantumStored) {
    std::string path = BuiltCloud::tempPath("driver_clamp.ktr");
    BuildSettings s;
    s.type = 1;
    s.noiseRadius = -3, s.cell = 0, s.duplicateRadius = 50, s.quantum = 2.5;
    FedPoints pts;
    const unsigned char a[5] = {9, 9, 9, 9, 9};
    for (int i = 0; i < 20000; ++i) pts.add(i % 100 * 0.1, i / 100 * 0.05, 0.5, a);
    ASSERT_TRUE(BuiltCloud::build(path, CUBE, pts, s));
    std::vector<unsigned char> bytes = fileBytes(path);
    ASSERT_GT(bytes.size(), 124u);
    double quantum;
    std::memcpy(&quantum, bytes.data() + 100, 8);
    EXPECT_EQ(quantum, 2.5);
    int32_t nodes;
    std::memcpy(&nodes, bytes.data() + 8, 4);
    ASSERT_GT(nodes, 1);
    for (int i = 0; i < nodes; ++i) {
        KTRNodeRecord r = KTRNodeRecord::read(bytes.data() + 124 + 21 * i, 18);
        EXPECT_EQ(KTRNodeRecord::cellField(r.filter), 1u);  // cell 0.0001
        if (r.pointCount == 0) {
            EXPECT_EQ(r.dataOffset, ~uint64_t(0));  // no points: offset -1
            EXPECT_EQ(r.dataLength, 0u);
        }
    }
    // Duplicate radius 10 over a 10 m leaf leaves very few points.
    int64_t total;
    std::memcpy(&total, bytes.data() + 12, 8);
    EXPECT_LT(total, 20);
    EXPECT_GT(total, 0);
}

// A host polls the stage right after indexKTR and opens the file once it
// reads 0: a job still queued behind a busy pool must not read as ended.
TEST(BuildDriver, TheStageIsNotZeroFromIndexUntilTheJobHasEnded) {
    std::string path = BuiltCloud::tempPath("driver_queued.ktr");
    FedPoints pts = threePoints();
    ASSERT_TRUE(createKTR(BuiltCloud::wide(path).c_str(), CUBE, 3, 0, 0));
    ASSERT_TRUE(addPoints(pts.xyz.data(), pts.attributes.data(), 3));
    {
        PoolBlocker busy(ktrCache);
        indexKTR(0, 0.01, 0, 1);
        EXPECT_NE(getKTRProgress(7), 0);
        // A second indexKTR while the first job is pending queues nothing.
        indexKTR(0, 0.01, 0, 1);
        EXPECT_EQ(ktrCache.getPendingCount(), busy.blockingJobs() + 1);
        EXPECT_TRUE(fs::exists(path + ".scratch"));
        EXPECT_NE(getKTRProgress(7), 0);
    }
    ASSERT_TRUE(TestTime::waitUntil([] { return getKTRProgress(7) == 0; })) << "the queued build never ended";
    EXPECT_FALSE(fs::exists(path + ".scratch"));
    {
        BuiltCloud built(path);
        ASSERT_TRUE(built.opened());
        EXPECT_EQ(built.headerPointCount(), 3);
    }
    // A job that the pool drops unrun ends too: the stage does not stay up.
    ASSERT_TRUE(createKTR(BuiltCloud::wide(path).c_str(), CUBE, 3, 0, 0));
    ktrCache.accepting = false;
    indexKTR(0, 0.01, 0, 1);
    ktrCache.accepting = true;
    EXPECT_EQ(getKTRProgress(7), 0);
    cancelKTR();
}

TEST(BuildDriver, TypesCountsAndDiscardedBuilds) {
    std::string first = BuiltCloud::tempPath("driver_first.ktr"), second = BuiltCloud::tempPath("driver_second.ktr");
    fs::remove(first);  // built to the end below, by an earlier run in this process too
    ASSERT_TRUE(createKTR(BuiltCloud::wide(first).c_str(), CUBE, 100, -5, 0));
    FedPoints pts = threePoints();
    const unsigned char a[5] = {};
    pts.add(11, 0, 0, a);  // outside the bounds: refused, the call still succeeds
    EXPECT_TRUE(addPoints(pts.xyz.data(), pts.attributes.data(), 4));
    EXPECT_EQ(getKTRProgress(0), 3);
    EXPECT_TRUE(fs::exists(first + ".scratch"));
    // A new build discards the old one: its scratch file and its output go.
    ASSERT_TRUE(createKTR(BuiltCloud::wide(second).c_str(), CUBE, 100, 0, 0));
    EXPECT_FALSE(fs::exists(first + ".scratch"));
    EXPECT_FALSE(fs::exists(first + ".partial"));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(getKTRProgress(0), 0);
    cancelKTR();
    EXPECT_FALSE(addPoints(pts.xyz.data(), pts.attributes.data(), 1));
    EXPECT_FALSE(fs::exists(second + ".scratch"));
    // Version 17 for type -5 was written: build it to the end this time.
    ASSERT_TRUE(BuiltCloud::build(first, CUBE, threePoints(), BuildSettings()));
    EXPECT_EQ(fileBytes(first)[4], 17);
}

TEST(BuildDriver, AStoreThatCannotBeCreatedFailsCleanly) {
    EXPECT_FALSE(createKTR(L"/nonexistent-folder-of-ktr-tests/out.ktr", CUBE, 10, 0, 0));
    FedPoints pts = threePoints();
    EXPECT_FALSE(addPoints(pts.xyz.data(), pts.attributes.data(), 3));
    indexKTR(0, 0.01, 0, 1);
    BuiltCloud::waitForBuild();
    EXPECT_EQ(getKTRProgress(2), 0);
    const double nan[6] = {0, 0, 0, 10, std::nan(""), 10};
    EXPECT_FALSE(createKTR(BuiltCloud::wide(BuiltCloud::tempPath("nan.ktr")).c_str(), nan, 10, 0, 0));
    EXPECT_FALSE(createKTR(nullptr, CUBE, 10, 0, 0));
}

}  // namespace
