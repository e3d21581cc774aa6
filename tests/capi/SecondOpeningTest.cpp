// A file opened twice: the second opening is read-only, and after every edit
// through the first it must read counts and points that agree with the
// file, the same as the first opening reads.
#include <gtest/gtest.h>

#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "support/BenchFixtures.h"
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

TEST_P(SecondOpening, ReadsWhatEachEditOfTheFirstLeft) {
    TempFile file("twice.ktr", BenchFixtures::spreadCloud(GetParam(), NODES, 300).bytes());
    const int first = loadQuietly(file);
    const int second = loadQuietly(file);
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 1);
    expectBothAgree(first, second, "opening");

    LoadFixtures::selectEveryThird(first);
    deleteSelectedPoints();
    expectBothAgree(first, second, "deleting");

    LoadFixtures::selectEveryThird(first);
    setLasValueOnSelectedPoints(7);
    expectBothAgree(first, second, "classifying");

    restorePointCloud(first);
    expectBothAgree(first, second, "restoring");
}

INSTANTIATE_TEST_SUITE_P(BothVersions, SecondOpening, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

}  // namespace
