// A file opened twice: the second opening is read-only, and after every edit
// through the first it must read counts and points that agree with the
// file, the same as the first opening reads; and the first must read what
// each edit says: fewer points by the number deleted, the class on the
// selected points, and every point back after restoring.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "support/BenchFixtures.h"
#include "support/GuardedNodeBuffers.h"
#include "support/LoadFixtures.h"
#include "support/NodePoints.h"

namespace {

constexpr int NODES = 7;

class SecondOpening : public testing::TestWithParam<int> {
protected:
    void TearDown() override { resetQuietly(); }
    void expectBothAgree(int first, int second, const char* after) {
        EXPECT_EQ(getPointCount(second), getPointCount(first)) << after;
        for (int n = 0; n < NODES; ++n) {
            const NodeData written = nodeDataOf(first, n);
            ASSERT_GE(written.count, 0);
            EXPECT_TRUE(nodeDataOf(second, n) == written) << after << ": node " << n;
        }
    }
};

// After restoring, from the node as first read and as it is now: version 18
// puts every deleted record back in its place; version 17 brings the deleted
// records back behind the kept ones, in their order.
NodeData restored(const NodeData& original, const NodeData& now, int version) {
    NodeData all;
    all.count = original.count;
    size_t kept = 0;
    const auto take = [&all](const NodeData& from, size_t i) {
        all.xyz.insert(all.xyz.end(), from.xyz.begin() + long(i * 3), from.xyz.begin() + long(i * 3 + 3));
        all.attributes.insert(all.attributes.end(), from.attributes.begin() + long(i * 5),
                              from.attributes.begin() + long(i * 5 + 5));
    };
    const size_t count = original.attributes.size() / 5;
    for (size_t i = 0; i < count; ++i) {
        if (!selectedAsEveryThird(int(i)))
            take(now, kept++);
        else if (version == 18)
            take(original, i);
    }
    if (version == 17)
        for (size_t i = 0; i < count; ++i)
            if (selectedAsEveryThird(int(i))) take(original, i);
    return all;
}

TEST_P(SecondOpening, ReadsWhatEachEditOfTheFirstLeft) {
    const int version = GetParam();
    TempFile file("twice.ktr", BenchFixtures::spreadCloud(version, NODES, 300).bytes());
    const int first = loadQuietly(file);
    const int second = loadQuietly(file);
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 1);
    expectBothAgree(first, second, "opening");
    // What the first opening must read after each edit, node by node.
    std::vector<NodeData> original, expected;
    for (int n = 0; n < NODES; ++n) original.push_back(nodeDataOf(first, n));
    const long long total = getPointCount(first);
    const auto expectEdited = [&](const char* after) {
        for (int n = 0; n < NODES; ++n)
            EXPECT_TRUE(nodeDataOf(first, n) == expected[size_t(n)]) << after << ": node " << n;
    };

    LoadFixtures::selectEveryThird(first);
    const long long selected = getSelectedPointsCount();
    ASSERT_GT(selected, 0);
    deleteSelectedPoints();
    EXPECT_EQ(getPointCount(first), total - selected);
    expected.clear();
    for (const NodeData& node : original) expected.push_back(withEveryThirdDeleted(node));
    expectEdited("deleting");
    expectBothAgree(first, second, "deleting");

    LoadFixtures::selectEveryThird(first);
    setLasValueOnSelectedPoints(7);
    EXPECT_EQ(getPointCount(first), total - selected);
    for (NodeData& node : expected) node = withEveryThirdClassed(node, 7);
    expectEdited("classifying");
    expectBothAgree(first, second, "classifying");

    restorePointCloud(first);
    EXPECT_EQ(getPointCount(first), total);
    for (int n = 0; n < NODES; ++n) expected[size_t(n)] = restored(original[size_t(n)], expected[size_t(n)], version);
    expectEdited("restoring");
    expectBothAgree(first, second, "restoring");
}


// The second opening reads a node's count, from the node or from the tree,
// while the first has every third point deleted; then the first restores
// them. Buffers sized from the count read take no point and no selection
// mark past it: the node, grown since, gives 0 until its count is read
// again. A node that shrank after its count was read writes fewer; one
// whose count was never read writes all its points.
TEST_P(SecondOpening, WritesNoMorePointsThanTheCountLastRead) {
    const int version = GetParam();
    constexpr int POINTS = 300;
    TempFile file("grown.ktr", BenchFixtures::spreadCloud(version, NODES, POINTS).bytes());
    const int first = loadQuietly(file);
    const int second = loadQuietly(file);
    ASSERT_EQ(second, 1);
    const int node = NODES - 1;
    for (const auto& [name, readCount] : COUNT_READS) {
        SCOPED_TRACE(name);
        LoadFixtures::selectEveryThird(first);
        deleteSelectedPoints();
        // The total brings the second opening's counts up to date, as it
        // does for the tree a host reads next.
        getPointCount(second);
        const int kept = readCount(second, node);
        ASSERT_EQ(kept, POINTS - POINTS / 3);
        restorePointCloud(first);

        GuardedNodeBuffers sized(kept, POINTS);
        EXPECT_EQ(getNodePoints(sized.xyz(), sized.attributes(), second, node, false), 0);
        EXPECT_TRUE(sized.guardsIntact()) << "points written past the count read";
        // Every point of the grown node selected.
        selectAllPoints();
        EXPECT_EQ(getNodeSelections(sized.marks(), second, node), 0);
        EXPECT_TRUE(sized.guardsIntact()) << "marks written past the count read";

        ASSERT_EQ(readCount(second, node), POINTS);
        GuardedNodeBuffers whole(POINTS, POINTS);
        EXPECT_EQ(getNodePoints(whole.xyz(), whole.attributes(), second, node, false), POINTS);
        EXPECT_EQ(getNodeSelections(whole.marks(), second, node), POINTS);
        EXPECT_TRUE(whole.guardsIntact());
        clearSelectedPoints();
    }

    // Shrunk since its count was read: the points it holds.
    ASSERT_EQ(getNodePointCount(second, node), POINTS);
    LoadFixtures::selectEveryThird(first);
    deleteSelectedPoints();
    GuardedNodeBuffers sized(POINTS, POINTS);
    EXPECT_EQ(getNodePoints(sized.xyz(), sized.attributes(), second, node, false), POINTS - POINTS / 3);
    EXPECT_TRUE(sized.guardsIntact());

    // An opening that has read no count of the node.
    restorePointCloud(first);
    const int third = loadQuietly(file);
    ASSERT_EQ(third, 2);
    GuardedNodeBuffers unread(POINTS, POINTS);
    EXPECT_EQ(getNodePoints(unread.xyz(), unread.attributes(), third, node, false), POINTS);
}

INSTANTIATE_TEST_SUITE_P(BothVersions, SecondOpening, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

}  // namespace
