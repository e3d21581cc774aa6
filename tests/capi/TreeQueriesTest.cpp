// The tree structure, node points and node selections through the C interface.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capi/OneCloudTest.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"

namespace {

using W = KtrFixtureWriter;

class TreeQueries : public OneCloudTest {
protected:
    void SetUp() override {
        W w = writerInTestBox();
        // The root holds no points and splits on z into two children; node 1 holds one point and
        // node 2 holds three, which is why the second bytes expected below are 1 and 3.
        w.addNode(W::CHILD_LOWER | W::CHILD_UPPER | W::SPLIT_Z, {});
        w.addNode(W::SPLIT_Y, {{0.5, 0.5, 0.5, 1, 2, 3, 4, 5}});
        w.addNode(W::SPLIT_Y, {{0.25, 1, 2, 6, 7, 8, 9, 10}, {1, 1, 1}, {0, 0, 0}}, 14);
        open(w, "tree.ktr");
    }
    // Reaches a node of the open cloud's tree directly, so a test can set its selection bits
    // without going through the C interface.
    KTRInterface* node(int i) { return cloud().getKTR()->getNode(i); }
};

TEST_F(TreeQueries, TreeStructureIsThreeBytesPerNode) {
    // Eleven bytes filled with 0x5A: nine for three nodes, plus spare bytes that must stay
    // untouched to show nothing is written past the last node.
    std::vector<char> out(3 * 3 + 2, 0x5A);
    getTreeStructure(id, out.data());
    const std::vector<uint8_t> expected = {W::CHILD_LOWER | W::CHILD_UPPER | W::SPLIT_Z, 0, 0, W::SPLIT_Y, 1, 0,
                                           W::SPLIT_Y, 3, 0};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(uint8_t(out[i]), expected[i]) << i;
    EXPECT_EQ(out[9], 0x5A);
    // Cloud id 4 is not open, so nothing is written.
    getTreeStructure(4, out.data() + 9);
    EXPECT_EQ(out[9], 0x5A);
}

TEST_F(TreeQueries, NodePointsInCloudAndWorldCoordinates) {
    EXPECT_EQ(getNodePointCount(id, 2), 3);
    EXPECT_EQ(getNodePointCount(id, 3), 0);
    EXPECT_EQ(getNodePointCount(9, 2), 0);
    double xyz[9];
    unsigned char attributes[15];
    ASSERT_EQ(getNodePoints(xyz, attributes, id, 2, false), 3);
    // Node 2 is the upper z half: its minimum z is 33.
    EXPECT_NEAR(xyz[0], 10.25, 1e-6);
    EXPECT_NEAR(xyz[1], 21.0, 1e-6);
    EXPECT_NEAR(xyz[2], 35.0, 1e-6);
    // Attributes are five bytes per point, so the first point's bytes 6 to 10 fill indices 0 to 4.
    EXPECT_EQ(attributes[0], 6);
    EXPECT_EQ(attributes[4], 10);

    double world[9];
    ASSERT_EQ(getNodePoints(world, attributes, id, 2, true), 3);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(world[k], xyz[k]) << "identity transform";
    // Column-major, with the translation in elements 12 to 14: z of 35 moves by -30 to 5.
    const double translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -10, -20, -30, 1};
    setPointCloudPosition(id, translate);
    ASSERT_EQ(getNodePoints(world, attributes, id, 2, true), 3);
    EXPECT_NEAR(world[2], 5.0, 1e-6);

    // The 7s show that an empty node, an index past the end, a negative index or an unknown cloud
    // writes nothing.
    double none[3] = {7, 7, 7};
    EXPECT_EQ(getNodePoints(none, attributes, id, 0, false), 0);
    EXPECT_EQ(getNodePoints(none, attributes, id, 3, false), 0);
    EXPECT_EQ(getNodePoints(none, attributes, id, -1, false), 0);
    EXPECT_EQ(getNodePoints(none, attributes, 5, 1, false), 0);
    EXPECT_EQ(none[0], 7);
}

TEST_F(TreeQueries, NodeSelectionsMarkOnlySelectedPoints) {
    // Marks start at 9, so an entry that is left alone stays 9.
    std::vector<char> out(3, 9);
    EXPECT_EQ(getNodeSelections(out.data(), id, 2), 0);
    node(2)->setSelectionBits({false, false, false});
    EXPECT_EQ(getNodeSelections(out.data(), id, 2), 0);
    EXPECT_EQ(out, std::vector<char>(3, 9));
    // With two of three points selected, the count is 2 and only positions 0 and 2 get a 1.
    node(2)->setSelectionBits({true, false, true});
    EXPECT_EQ(getNodeSelections(out.data(), id, 2), 2);
    EXPECT_EQ(out, (std::vector<char>{1, 9, 1}));
    EXPECT_EQ(getNodeSelections(out.data(), id, 7), 0);
    EXPECT_EQ(getNodeSelections(out.data(), 3, 2), 0);
}

}  // namespace
