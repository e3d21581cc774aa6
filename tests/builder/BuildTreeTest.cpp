/*
 * Tests the parts that build the tree, each on its own. KTRTreeDataNode roots made by makeRoot are
 * checked for box padding, splitting, scratch block reuse, refusing points, and batch insertion
 * matching single insertion. KTRSparseGrid, KTRLeafFilter, KTRShuffle and KTRNodeEncoder are
 * called directly with small hand-made inputs whose outcomes can be traced by hand. Points come
 * from at, which sets only the first attribute byte so that each point's origin can be told apart
 * after reordering.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <random>

#include "BuiltCloud.h"
#include "builder/KTRLeafFilter.h"
#include "builder/KTRNodeEncoder.h"
#include "builder/KTRShuffle.h"
#include "builder/KTRSparseGrid.h"
#include "builder/KTRTreeDataNode.h"
#include "core/EnginePools.h"

namespace {

KTRPoint at(double x, double y, double z, unsigned char r = 0) {
    KTRPoint p;
    p.x = x, p.y = y, p.z = z;
    p.attributes[0] = r;
    return p;
}

// Each root writes to a file in the test folder; v18 selects version 18 behaviour.
std::unique_ptr<KTRTreeDataNode> makeRoot(const double bounds[6], bool v18, const char* name) {
    return std::make_unique<KTRTreeDataNode>(bounds, BuiltCloud::wide(BuiltCloud::tempPath(name)), 1000, v18);
}

TEST(BuildTree, RootBoxIsPaddedAndSizedFromIt) {
    const double bounds[6] = {0, 0, 0, 10, 10, 10};
    auto root = makeRoot(bounds, false, "tree1.ktr");
    // The box is padded by 0.01 on each side, so 0 to 10 becomes -0.01 to 10.01 and the largest
    // side is 10.02.
    EXPECT_DOUBLE_EQ(root->getBoxMinimum()[0], -0.01);
    EXPECT_DOUBLE_EQ(root->getBoxMaximum()[2], 10.01);
    EXPECT_NEAR(root->getLargestSide(), 10.02, 1e-12);
    EXPECT_EQ(root->getBytesPerCoordinate(), 3);
    // A record is 3 coordinates of 3 bytes each plus 5 attribute bytes, giving 14.
    EXPECT_EQ(root->getRecordSize(), 14);
    // 10.02 / 75 = 0.1336, the same per-side cell count that onePointPerCell uses.
    EXPECT_NEAR(root->getSpacing(), 0.1336, 1e-12);
    KTRPoint corner = at(10.01, 10.01, 10.01);
    // The padded maximum itself is inside the box, and 10.02 is outside it.
    EXPECT_TRUE(root->addPoint(corner));
    KTRPoint outside = at(10.02, 0, 0);
    EXPECT_FALSE(root->addPoint(outside));
}

TEST(BuildTree, TheLeafSplitsAtThe16384thPointAndItsBlockIsReused) {
    const double bounds[6] = {0, 0, 0, 10, 10, 10};
    auto root = makeRoot(bounds, false, "tree2.ktr");
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(0, 10);
    // A leaf holds LEAF_CAPACITY (16383) points without splitting.
    for (int i = 0; i < KTRTreeDataNode::LEAF_CAPACITY; ++i) {
        KTRPoint p = at(u(gen), u(gen), u(gen));
        ASSERT_TRUE(root->addPoint(p));
    }
    EXPECT_TRUE(root->isLeaf());
    // The root leaf holds scratch block 0; once it splits it gives its block up (-1) and keeps no
    // points, since they move into the two children.
    EXPECT_EQ(root->getScratchBlock(), 0);
    KTRPoint last = at(1, 1, 1);
    ASSERT_TRUE(root->addPoint(last));
    ASSERT_FALSE(root->isLeaf());
    EXPECT_EQ(root->getScratchBlock(), -1);
    EXPECT_EQ(root->getPointCount(), 0u);
    EXPECT_EQ(root->getChild(0)->getPointCount() + root->getChild(1)->getPointCount(), 16384u);
    // First-fit: the child that took the first point re-uses block 0.
    int blocks[2] = {root->getChild(0)->getScratchBlock(), root->getChild(1)->getScratchBlock()};
    // The first child to take a point gets block 0 back, so the two children hold blocks 0 and 1
    // in either order.
    EXPECT_TRUE((blocks[0] == 0 && blocks[1] == 1) || (blocks[0] == 1 && blocks[1] == 0));
    // A point on the split plane (x = 5 for this cube) goes to child 0.
    KTRPoint onPlane = at(5.0, 2, 2);
    // A point exactly on the split plane must go to the lower child.
    uint64_t before = root->getChild(0)->getPointCount();
    ASSERT_TRUE(root->addPoint(onPlane));
    EXPECT_EQ(root->getChild(0)->getPointCount(), before + 1);
}

// Every leaf of the tree, in pre-order: its points as read back, in order.
void collectLeaves(KTRTreeDataNode* node, std::vector<std::vector<KTRPoint>>& leaves) {
    if (node->isLeaf()) {
        leaves.emplace_back();
        // Reads the leaf's stored points in the order they are kept.
        node->readOverflowPoints(leaves.back());
        return;
    }
    collectLeaves(node->getChild(0), leaves);
    collectLeaves(node->getChild(1), leaves);
}

TEST(BuildTree, BatchInsertionBuildsTheTreeThatSingleInsertionBuilds) {
    // Random points, points on the first split planes, points outside the
    // box and a cluster that drives a leaf below 0.0001 until it refuses.
    const double bounds[6] = {0, 0, 0, 10, 10, 10};
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(0, 10);
    std::vector<KTRPoint> pts;
    for (int i = 0; i < 120000; ++i) {
        // Each sixth of the 120000 points is 20000 points: on the first split plane, on the
        // second-level planes, in one tight cluster, outside the box (x = -1), or random.
        switch (i % 6) {
            case 0: pts.push_back(at(5.0, u(gen), u(gen), 1)); break;
            case 1: pts.push_back(at(2.5, 5.0, u(gen), 2)); break;
            case 2: pts.push_back(at(7.00003, 7.00004, 7.00002, 3)); break;
            case 3: pts.push_back(at(-1, 3, 3, 4)); break;
            default: pts.push_back(at(u(gen), u(gen), u(gen), 5)); break;
        }
    }
    std::vector<std::vector<KTRPoint>> single, batch;
    long long storedSingle = 0, storedBatch = 0;
    {
        auto root = makeRoot(bounds, false, "tree_single.ktr");
        // addPoint returns whether the point was kept, so the sum counts the stored points.
        for (KTRPoint p : pts) storedSingle += root->addPoint(p);
        collectLeaves(root.get(), single);
    }
    {
        auto root = makeRoot(bounds, false, "tree_batch.ktr");
        std::vector<KTRPoint> copy = pts;
        // A copy is fed in chunks of 1000, the last one shorter when the total does not divide
        // evenly.
        for (size_t first = 0; first < copy.size(); first += 1000)
            storedBatch += root->addPoints(copy.data() + first, int(std::min<size_t>(1000, copy.size() - first)));
        collectLeaves(root.get(), batch);
    }
    EXPECT_EQ(storedBatch, storedSingle);
    // 20,000 points outside; of the 20,000 in the cluster one leaf keeps 16,383.
    EXPECT_EQ(storedSingle, 120000 - 20000 - (20000 - KTRTreeDataNode::LEAF_CAPACITY));
    ASSERT_EQ(batch.size(), single.size());
    // Leaves are compared in pre-order and points in stored order, so batch insertion must keep
    // exactly the splits and order of single insertion.
    for (size_t leaf = 0; leaf < single.size(); ++leaf) {
        ASSERT_EQ(batch[leaf].size(), single[leaf].size()) << leaf;
        for (size_t i = 0; i < single[leaf].size(); ++i) {
            ASSERT_EQ(batch[leaf][i].x, single[leaf][i].x) << leaf << " " << i;
            ASSERT_EQ(batch[leaf][i].y, single[leaf][i].y);
            ASSERT_EQ(batch[leaf][i].z, single[leaf][i].z);
            ASSERT_EQ(batch[leaf][i].attributes[0], single[leaf][i].attributes[0]);
        }
    }
}

TEST(BuildTree, SplitAxisTiesGoToXThenY) {
    const double a[6] = {0, 0, 0, 4, 4, 2}, b[6] = {0, 0, 0, 2, 4, 4}, c[6] = {0, 0, 0, 1, 1, 3};
    auto disk = std::shared_ptr<KTRDisk>();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The longest side is chosen, and ties go to x, then y: 4,4,2 gives x, 2,4,4 gives y, and
    // 1,1,3 gives z. Only splitAxis is called, on nodes made with an empty store pointer.
    EXPECT_EQ(KTRTreeDataNode(a, 1, disk, flag).splitAxis(), 0);
    EXPECT_EQ(KTRTreeDataNode(b, 1, disk, flag).splitAxis(), 1);
    EXPECT_EQ(KTRTreeDataNode(c, 1, disk, flag).splitAxis(), 2);
}

TEST(BuildTree, Version18SplitsEveryNodeOf200OrMoreBeforeItTakesAPoint) {
    const double bounds[6] = {0, 0, 0, 200, 10, 10};  // padded: 200.02
    auto root = makeRoot(bounds, true, "tree3.ktr");
    KTRPoint p = at(1, 1, 1);
    // The padded 200.02 side splits before the point is taken, so the point lands in a child leaf
    // of half that width.
    ASSERT_TRUE(root->addPoint(p));
    EXPECT_FALSE(root->isLeaf());
    EXPECT_TRUE(root->getChild(0)->isLeaf());
    EXPECT_EQ(root->getChild(0)->getPointCount(), 1u);
}

TEST(BuildTree, AFullLeafNoMoreThan00001AcrossRefusesPoints) {
    // The 0.001 box is padded to 0.021, so it takes several halvings before a leaf is 0.0001
    // across.
    const double bounds[6] = {0, 0, 0, 0.001, 0.001, 0.001};
    auto root = makeRoot(bounds, false, "tree4.ktr");
    // Identical points (on no split plane) drive one leaf down until it is
    // no more than 0.0001 across; it keeps the first 16383.
    long long accepted = 0;
    for (int i = 0; i < 40000; ++i) {
        KTRPoint p = at(0.000321, 0.000456, 0.000789);
        accepted += root->addPoint(p);
    }
    // The tree's own total must agree with the number of calls that returned true.
    EXPECT_EQ(root->getTotalPointCount(), accepted);
    EXPECT_EQ(accepted, KTRTreeDataNode::LEAF_CAPACITY);
}

// Far from the origin a double's step outgrows the box: halving a box one
// step wide gives the same box back. Such a box stays a leaf (also when it
// is wider than the format's largest node) and refuses points once its
// block is full; the tree it ends in still compiles into a readable file.
TEST(BuildTree, SplittingStopsWhereHalvingNoLongerShrinksTheBox) {
    struct Case {
        const char* name;
        double bounds[6];
        bool v18;
        double x;  // every point at (x, 0.37, 0.41), off every split plane
        int copies;
    };
    // Two cases sit so far out that halving cannot shrink the box; the third fills one leaf past
    // capacity where the box is only a step or two wide.
    const Case cases[] = {
        {"v17, one point at 1.2e21", {-1.2e21, 0, 0, 1.2e21, 1, 1}, false, 1.2e21, 1},
        {"v18, one point at 1.2e18", {-1.2e18, 0, 0, 1.2e18, 1, 1}, true, 1.2e18, 1},
        {"v17, 16400 copies at 1e12", {1e12 - 1, 0, 0, 1e12 + 1, 1, 1}, false, 1e12 + 0.3, 16400},
    };
    for (const Case& c : cases) {
        const std::string path = BuiltCloud::tempPath("unsplittable.ktr");
        auto root = std::make_unique<KTRTreeDataNode>(c.bounds, BuiltCloud::wide(path), 1000, c.v18);
        long long accepted = 0;
        for (int i = 0; i < c.copies; ++i) {
            KTRPoint p = at(c.x, 0.37, 0.41);
            accepted += root->addPoint(p);
        }
        // At 1e12 a point lies on the face of a box a step wide, so the
        // leaf beside it takes what the full one refuses.
        EXPECT_GE(accepted, std::min(c.copies, KTRTreeDataNode::LEAF_CAPACITY)) << c.name;
        EXPECT_EQ(root->getTotalPointCount(), accepted) << c.name;
        std::atomic<long long> progress{0};
        // Compiles and finalises the tree into the file, then releases the root before BuiltCloud
        // opens the path.
        root->compile(0, 0.0001, 0, &progress);
        root->finalise(1.0);
        root.reset();
        BuiltCloud cloud(path);
        ASSERT_TRUE(cloud.opened()) << c.name;
        EXPECT_EQ(cloud.headerPointCount(), accepted) << c.name;
    }
}

TEST(SparseGrid, CellsAndTheStrideQuirk) {
    KTRSparseGrid grid(1, 1, 1, 0, 0, 0, 0.5);
    // 27 cells, three per axis for a side of 1 and a cell of 0.5.
    EXPECT_EQ(grid.getCellCount(), 27);
    EXPECT_TRUE(grid.isDense());
    // x = 0.9 falls in ix = 1, giving index 1; y = 0.6 falls in iy = 1, which adds 2, giving index
    // 2.
    EXPECT_TRUE(grid.addPoint(at(0.9, 0, 0)));   // index 1
    EXPECT_TRUE(grid.addPoint(at(0, 0.6, 0)));   // index 2
    // x = 1.0 gives ix = 2, and so index 2 again, the same cell the y point took.
    EXPECT_FALSE(grid.addPoint(at(1.0, 0, 0)));  // ix = 2: index 2 again
    // ix = 1, iy = 0, iz = 0 gives index 1, which is already taken.
    EXPECT_FALSE(grid.addPoint(at(0.95, 0.1, 0.1)));
    EXPECT_FALSE(grid.addPoint(at(-3, 0, 0)));
    KTRSparseGrid big(1000, 1000, 1000, 0, 0, 0, 0.1);
    EXPECT_FALSE(big.isDense());
    EXPECT_TRUE(big.addPoint(at(500, 500, 500)));
    // 500 / 0.1 and 500.01 / 0.1 both fall in cell 5000 on each axis, so the second point is
    // refused.
    EXPECT_FALSE(big.addPoint(at(500.01, 500.01, 500.01)));
}

TEST(LeafFilter, SnapsHalvesAwayFromZero) {
    std::vector<KTRPoint> pts = {at(1.234, 0, 0), at(-1.235, 0, 0)};
    const double lo[3] = {-10, -10, -10}, hi[3] = {10, 10, 10};
    // Coordinates snap to multiples of 0.01 with halves rounded away from zero, as std::round
    // does: 1.234 becomes 1.23 and -1.235 becomes -1.24.
    KTRLeafFilter::snap(pts, 0.01, lo, hi);
    EXPECT_DOUBLE_EQ(pts[0].x, std::round(123.4) * 0.01);
    EXPECT_NEAR(pts[0].x, 1.23, 1e-12);
    EXPECT_NEAR(pts[1].x, -1.24, 1e-12);
    // Never out of the leaf's box.
    std::vector<KTRPoint> edge = {at(9.996, 0, 0)};
    const double hi2[3] = {9.996, 10, 10};
    // Snapping would give 10.00, which lies past the box maximum of 9.996, so the point stays
    // where it is.
    KTRLeafFilter::snap(edge, 0.01, lo, hi2);
    EXPECT_DOUBLE_EQ(edge[0].x, 9.996);
}

TEST(LeafFilter, DuplicatesKeepTheSmallerX) {
    std::vector<KTRPoint> pts = {at(1.005, 0, 0, 2), at(1.0, 0, 0, 1), at(2, 0, 0, 3)};
    // 1.0 and 1.005 lie within 0.01 of each other; the one with the smaller x (attribute 1) is
    // kept, and 2 is kept as well.
    KTRLeafFilter::removeDuplicates(pts, 0.01);
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0].attributes[0], 1);
    EXPECT_EQ(pts[1].attributes[0], 3);
}

TEST(LeafFilter, NoiseRemovesSmallClustersAndMatchesTheFullScan) {
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> metre(0, 1);
    std::vector<KTRPoint> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(at(metre(gen) * 0.5, metre(gen) * 0.5, metre(gen) * 0.5));
    // Each of the 20 points has at most 19 neighbours, fewer than the 26 needed, so every one is
    // removed.
    KTRLeafFilter::removeNoise(twenty, 1.0);
    EXPECT_TRUE(twenty.empty());

    std::uniform_real_distribution<double> room(0, 6);
    std::vector<KTRPoint> pts;
    for (int i = 0; i < 3000; ++i) pts.push_back(at(room(gen), room(gen), room(gen), uint8_t(i)));
    // sortKey holds each point's first index, so the survivors can be named after removeNoise
    // reorders them.
    for (KTRPoint& p : pts) p.sortKey = uint64_t(&p - pts.data());
    // The squared radius goes through float, and a point is kept when it has at least 26 other
    // points strictly closer than that; the filter must choose exactly the points this full scan
    // chooses.
    const double r = 0.9, limit = double(float(r * r));
    std::vector<uint64_t> expected;
    for (const KTRPoint& p : pts) {
        int n = 0;
        for (const KTRPoint& q : pts) {
            double d = (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z);
            if (&p != &q && d < limit) ++n;
        }
        if (n >= 26) expected.push_back(p.sortKey);
    }
    KTRLeafFilter::removeNoise(pts, r);
    std::vector<uint64_t> kept;
    for (const KTRPoint& p : pts) kept.push_back(p.sortKey);
    std::sort(kept.begin(), kept.end());
    // The bounds make sure the scan both keeps and removes a real share of the points.
    EXPECT_GT(expected.size(), 100u);
    EXPECT_LT(expected.size(), 2900u);
    EXPECT_EQ(kept, expected);
}

TEST(Shuffle, DrawsWhatTheStandardDistributionDrawsAndLeavesTheGeneratorAsItWould) {
    // The last size is large enough for values to be rejected (and so for
    // more values to be used than were claimed).
    std::minstd_rand shared(1), reference(1);
    std::mutex lock;
    for (size_t n : {0, 1, 2, 3, 17, 16383, 1500000}) {
        std::vector<uint32_t> draws;
        KTRShuffle::draw(shared, lock, n, draws);
        // Draw i comes from the range 0 to n-1-i, so n points give n-1 draws, and fewer than 2
        // points give none.
        ASSERT_EQ(draws.size(), n < 2 ? 0 : n - 1);
        for (size_t i = 0; i + 1 < n; ++i)
            ASSERT_EQ(draws[i], std::uniform_int_distribution<size_t>(0, n - 1 - i)(reference)) << n << " " << i;
        // The shared generator must end in the same state as a reference that made the same
        // standard-distribution calls, rejected values included.
        EXPECT_EQ(shared, reference) << n;
    }
    std::vector<uint32_t> order;
    // The result must be a permutation of 0 to 999 that is not the identity.
    KTRShuffle::permutation(shared, lock, 1000, order);
    std::vector<uint32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(sorted[i], i);
    EXPECT_NE(order, sorted);
}

TEST(NodeEncoder, MortonStreamWritesOnePointPerCell) {
    // Cells (1,0,1) and (3,0,0) have Morton codes 5 and 9.
    const double lo[3] = {0, 0, 0};
    std::vector<KTRPoint> pts = {at(3.5, 0.2, 0.2, 200), at(1.5, 0, 1.5, 8), at(1.2, 0.3, 1.1, 16)};
    std::vector<char> out;
    // Two of the points share cell (1,0,1), so only 2 are written.
    EXPECT_EQ(KTRNodeEncoder::encodeMorton(pts, lo, 1.0, out), 2u);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0], 5);
    // Each record is 4 bytes; the second starts with 4, the gap from Morton code 5 to 9.
    EXPECT_EQ(out[4], 4);
    std::vector<char> leb;
    KTRNodeEncoder::putVarint(leb, 300);
    // Varint bytes hold 7 bits each, low group first: 300 is 0101100 with a continuation bit
    // (0xAC), followed by 2.
    EXPECT_EQ(leb, (std::vector<char>{char(0xAC), char(0x02)}));
    // Bits are interleaved with x lowest, then y, then z.
    EXPECT_EQ(KTRNodeEncoder::mortonCode(1, 0, 0), 1u);
    EXPECT_EQ(KTRNodeEncoder::mortonCode(0, 1, 0), 2u);
    EXPECT_EQ(KTRNodeEncoder::mortonCode(0, 0, 1), 4u);
    EXPECT_EQ(KTRNodeEncoder::cellIndex(-0.5, 0, 1), 0u);  // below the node: its first cell
}

}  // namespace
