// Two host threads reading one opening's nodes: the count read on one and
// the points and selection marks on the other, while the node grows. Each
// thread's buffers, sized from the count it read itself, are never written
// past, whatever the other thread read in between.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "support/BenchFixtures.h"
#include "support/GuardedNodeBuffers.h"
#include "support/HostThread.h"
#include "support/LoadFixtures.h"
#include "support/NodePoints.h"

namespace {

constexpr int NODES = 7;


class NodeReadThreads : public testing::TestWithParam<int> {
protected:
    void TearDown() override { resetQuietly(); }
};

// Two host threads on one opening: the sizer reads a node's count and sizes
// its buffers from it; the node grows (a restore in the writable opening
// itself, or in the other opening for the read-only one); the other thread
// reads the new count. The sizer's reads then take nothing past the count
// it read, while the other thread gets every point.
TEST_P(NodeReadThreads, AHostThreadIsHeldToTheCountItReadWhateverAnotherThreadRead) {
    constexpr int POINTS = 300;
    TempFile file("threads.ktr", BenchFixtures::spreadCloud(GetParam(), NODES, POINTS).bytes());
    const int first = loadQuietly(file);
    ASSERT_EQ(loadQuietly(file), first + 1);
    const int node = NODES - 1;
    HostThread sizer, other;
    for (const int opening : {first, first + 1}) {
        for (const auto& [name, readCount] : COUNT_READS) {
            SCOPED_TRACE(std::string(opening == first ? "writable, " : "read-only, ") + name);
            LoadFixtures::selectEveryThird(first);
            deleteSelectedPoints();
            getPointCount(opening);
            int kept = 0;
            sizer.run([&] { kept = readCount(opening, node); });
            ASSERT_EQ(kept, POINTS - POINTS / 3);
            restorePointCloud(first);
            int grown = 0;
            other.run([&] {
                getPointCount(opening);  // brings the tree's counts up to date
                grown = readCount(opening, node);
            });
            ASSERT_EQ(grown, POINTS);

            GuardedNodeBuffers sized(kept, POINTS);
            sizer.run([&] {
                EXPECT_EQ(getNodePoints(sized.xyz(), sized.attributes(), opening, node, false), 0);
                EXPECT_TRUE(sized.guardsIntact()) << "points written past the count this thread read";
                selectAllPoints();
                EXPECT_EQ(getNodeSelections(sized.marks(), opening, node), 0);
                EXPECT_TRUE(sized.guardsIntact()) << "marks written past the count this thread read";
            });
            GuardedNodeBuffers whole(POINTS, POINTS);
            other.run([&] {
                EXPECT_EQ(getNodePoints(whole.xyz(), whole.attributes(), opening, node, false), POINTS);
                EXPECT_EQ(getNodeSelections(whole.marks(), opening, node), POINTS);
            });
            EXPECT_TRUE(whole.guardsIntact());
            clearSelectedPoints();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothVersions, NodeReadThreads, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

}  // namespace
