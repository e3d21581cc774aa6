// Gathering a point tree into voxel cells, read straight from the tree.

#include <gtest/gtest.h>

#include <atomic>

#include "support/ExportFixture.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"

namespace {

using Point = KtrFixtureWriter::Point;

class VoxelGatheringTest : public OneCloudTest {
protected:
    KTRInterface::VoxelMap gather(double voxelSize, double scale, long long n, const double origin[3]) {
        KTRInterface::VoxelMap voxels;
        cloud().getKTR()->getRootNode()->getVoxelData(&voxels, voxelSize, scale, n, n, n, origin[0], origin[1],
                                                      origin[2], &progress);
        return voxels;
    }
    std::atomic<int> progress{0};
};

TEST_F(VoxelGatheringTest, PointsOfOneCellAddUpAndEdgesStayInTheGrid) {
    open(oneNodeCloud(4, {{0.2, 0.2, 0.2, 10, 20, 30, 40, 0},
                          {0.7, 0.9, 0.1, 1, 2, 3, 4, 0},
                          // On the maximum faces: the last cell, not the next row's first.
                          {4, 4, 4, 255, 255, 255, 255, 0},
                          {4, 0.5, 0.5, 7, 7, 7, 7, 0}}),
         "cells.ktr");
    const double zero[3] = {0, 0, 0};
    KTRInterface::VoxelMap voxels = gather(1, 1, 4, zero);
    ASSERT_EQ(voxels.size(), 3u);
    const KTRInterface::Voxel& first = voxels.at(0);
    EXPECT_EQ(first.count, 2);
    EXPECT_EQ(first.red, 11);
    EXPECT_EQ(first.green, 22);
    EXPECT_EQ(first.blue, 33);
    EXPECT_EQ(first.intensity, 44);
    EXPECT_EQ(voxels.at(3).x, 3);  // (4, 0.5, 0.5)
    const KTRInterface::Voxel& corner = voxels.at((3 * 4 + 3) * 4 + 3);
    EXPECT_EQ(corner.x, 3);
    EXPECT_EQ(corner.y, 3);
    EXPECT_EQ(corner.z, 3);
    EXPECT_EQ(progress.load(), 1);

    // Less than a voxel below the origin truncates toward zero: cell 0 as well.
    const double shifted[3] = {0.5, 0.5, 0.5};
    EXPECT_EQ(gather(1, 1, 4, shifted).at(0).count, 2);
    // Scale applies before the cell is found: 0.7 x 2 lies in cell 1.
    KTRInterface::VoxelMap scaled = gather(1, 2, 8, zero);
    EXPECT_EQ(scaled.at(0).count, 1);
    EXPECT_EQ(scaled.at((0 * 8 + 1) * 8 + 1).count, 1);
}

TEST_F(VoxelGatheringTest, EveryNodeCountsOnceAndDeletedPointsAreLeftOut) {
    // Five nodes: root split on x, its lower half split on y, an upper leaf.
    KtrFixtureWriter w(18);
    for (int axis = 0; axis < 3; ++axis) w.header().bounds[axis + 3] = 4;
    const uint8_t both = KtrFixtureWriter::CHILD_LOWER | KtrFixtureWriter::CHILD_UPPER;
    w.addNode(both | KtrFixtureWriter::SPLIT_X, {{0.5, 0.5, 0.5, 8, 8, 8, 8, 0}}, 17, 1000);
    w.addNode(both | KtrFixtureWriter::SPLIT_Y, {{0.5, 0.5, 0.5, 8, 8, 8, 8, 0}}, 17, 1000);
    Point deleted{0.5, 0.5, 1.5, 8, 8, 8, 8, 0};
    deleted.deleted = true;
    w.addNode(KtrFixtureWriter::SPLIT_X, {{0.5, 0.5, 0.5, 8, 8, 8, 8, 0}, deleted}, 17, 1000);
    w.addNode(KtrFixtureWriter::SPLIT_X, {{0.5, 0.5, 0.5, 8, 8, 8, 8, 0}}, 17, 1000);
    w.addNode(KtrFixtureWriter::SPLIT_X, {{0.5, 0.5, 0.5, 8, 8, 8, 8, 0}}, 17, 1000);
    // The deleted point no longer counts in its node.
    w.node(2).pointCount = 1;
    open(w, "tree.ktr");

    const double zero[3] = {0, 0, 0};
    KTRInterface::VoxelMap voxels = gather(1, 1, 4, zero);
    EXPECT_EQ(progress.load(), 5);
    long long points = 0;
    for (const auto& entry : voxels) {
        points += entry.second.count;
        EXPECT_EQ(entry.second.red, 8 * entry.second.count);
        EXPECT_NE(entry.second.z, 1) << "the deleted point was gathered";
    }
    EXPECT_EQ(points, 5);
    // The points of the nodes at x 0..2 (and y 0..2) share cell 0.
    EXPECT_EQ(voxels.at(0).count, 3);
}

}  // namespace
