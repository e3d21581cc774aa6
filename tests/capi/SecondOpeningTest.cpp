// A file opened twice: the second opening is read-only, and after every edit
// through the first it must read counts and points that agree with the
// file, the same as the first opening reads.
#include <gtest/gtest.h>

#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "support/BenchFixtures.h"
#include "support/LoadFixtures.h"
#include "tree/KTRNode.h"

namespace {

constexpr int NODES = 7;

struct NodeView {
    int count;
    std::vector<double> xyz;
    std::vector<unsigned char> attributes;
    bool operator==(const NodeView& o) const { return count == o.count && xyz == o.xyz && attributes == o.attributes; }
};

NodeView view(int id, int node) {
    NodeView v;
    v.count = getNodePointCount(id, node);
    v.xyz.resize(size_t(v.count) * 3);
    v.attributes.resize(size_t(v.count) * 5);
    const int read = v.count > 0 ? getNodePoints(v.xyz.data(), v.attributes.data(), id, node, false) : 0;
    if (read != v.count) v.count = -1;
    return v;
}

void selectEveryThird(int id) {
    for (int n = 0; n < NODES; ++n) {
        KTRNode* node = LoadFixtures::node(id, n);
        std::vector<bool> bits(size_t(node->getPointCount()));
        for (size_t i = 0; i < bits.size(); i += 3) bits[i] = true;
        node->setSelectionBits(bits);
    }
}

class SecondOpening : public testing::TestWithParam<int> {
protected:
    void TearDown() override { resetQuietly(); }
    void expectBothAgree(int first, int second, const char* after) {
        EXPECT_EQ(getPointCount(second), getPointCount(first)) << after;
        for (int n = 0; n < NODES; ++n) {
            const NodeView written = view(first, n);
            ASSERT_GE(written.count, 0);
            EXPECT_TRUE(view(second, n) == written) << after << ": node " << n;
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

    selectEveryThird(first);
    deleteSelectedPoints();
    expectBothAgree(first, second, "deleting");

    selectEveryThird(first);
    setLasValueOnSelectedPoints(7);
    expectBothAgree(first, second, "classifying");

    restorePointCloud(first);
    expectBothAgree(first, second, "restoring");
}

INSTANTIATE_TEST_SUITE_P(BothVersions, SecondOpening, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

}  // namespace
