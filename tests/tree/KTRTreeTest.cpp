// Building the node tree of a file: pre-order indices, halved boxes, the
// tree structure, point reads and record rewrites, on hand-made fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/FileMemoryMap.h"
#include "format/KTRHeader.h"
#include "support/KtrFixtureWriter.h"
#include "support/TempFile.h"
#include "tree/KTR.h"
#include "tree/KTRNode.h"

namespace {

using W = KtrFixtureWriter;

// Opens the fixture's bytes through a temporary file and a memory map, then builds the tree over
// it. Stdout is captured around the open and the load so the loader's printout stays out of the
// test log. The members are declared in the order they are needed: the file exists before it is
// mapped, and the map before the KTR that reads it.
struct OpenFile {
    TempFile temp;
    std::shared_ptr<FileMemoryMap> file = std::make_shared<FileMemoryMap>();
    std::unique_ptr<KTR> ktr;

    // Only the rewrite test opens the file writable. Every other test only reads, so its temporary
    // file stays as written.
    explicit OpenFile(const W& writer, bool writable = false) : temp("tree.ktr", writer.bytes()) {
        testing::internal::CaptureStdout();
        file->openFile(temp.widePath(), writable, static_cast<long long>(writer.bytes().size()));
        ktr = std::make_unique<KTR>(file);
        testing::internal::GetCapturedStdout();
    }
    KTRInterface* node(int i) { return ktr->getNode(i); }
};

// The six bounds are mins then maxes (x, y, z, x, y, z), as the split tests below index them:
// `axis` is a min and `axis + 3` is its max.
W writerWithBox(int version, const double box[6]) {
    W w(version);
    std::memcpy(w.header().bounds, box, 6 * sizeof(double));
    return w;
}

// Exact equality, not a tolerance: a child's bound must be the very double computed from its
// parent's bounds.
void expectBox(KTRInterface* node, const double expected[6]) {
    for (int k = 0; k < 6; ++k) EXPECT_EQ(node->getBoundingBox()[k], expected[k]) << "bound " << k;
}

TEST(KTRTree, SplitAxisFromFlagsHalvesTheParentBox) {
    struct Case {
        uint8_t axisBits;
        int axis;
    };
    // With no split bit the axis is z. With two bits the lower axis wins: X|Y splits on x, Y|Z on
    // y.
    const Case cases[] = {{W::SPLIT_X, 0}, {W::SPLIT_Y, 1}, {W::SPLIT_Z, 2}, {0, 2}, {W::SPLIT_X | W::SPLIT_Y, 0},
                          {W::SPLIT_Y | W::SPLIT_Z, 1}};
    // Bounds that are not exact binary fractions: the midpoint is computed
    // in double from the parent's bounds.
    const double box[6] = {0.1, -3.3, 7.7, 2.9, 5.1, 9.3};
    for (const Case& c : cases) {
        SCOPED_TRACE("axis bits " + std::to_string(c.axisBits));
        W w = writerWithBox(17, box);
        // A root with both children and no points of its own, above two one-point leaves.
        w.addNode(W::CHILD_LOWER | W::CHILD_UPPER | c.axisBits, {});
        w.addNode(0, {{0.01, 0.01, 0.01}});
        w.addNode(0, {{0.01, 0.01, 0.01}});
        OpenFile f(w);
        ASSERT_TRUE(f.ktr->isLoaded()) << f.ktr->getError();
        ASSERT_EQ(f.ktr->getNodeList().size(), 3u);
        // For x, (0.1 + 2.9) * 0.5 gives about 1.5. Lower gets it as its max, upper as its min.
        const double middle = (box[c.axis] + box[c.axis + 3]) * 0.5;
        double lower[6], upper[6];
        std::memcpy(lower, box, sizeof lower);
        std::memcpy(upper, box, sizeof upper);
        lower[c.axis + 3] = middle;
        upper[c.axis] = middle;
        expectBox(f.node(0), box);
        expectBox(f.node(1), lower);
        expectBox(f.node(2), upper);
        EXPECT_EQ(f.node(1)->getNodeIndex(), 1);
        EXPECT_EQ(f.node(2)->getNodeIndex(), 2);
    }
}

TEST(KTRTree, PreOrderListPositionsAreNodeIndices) {
    // root(L,U) -> a(L,U) -> a0, a1 ; b(L, U) -> b0, b1
    const double box[6] = {0, 0, 0, 8, 8, 8};
    // Seven nodes in pre-order: root, a, a0, a1, b, b0, b1, at list positions 0 to 6.
    W w = writerWithBox(17, box);
    const uint8_t both = W::CHILD_LOWER | W::CHILD_UPPER;
    w.addNode(both | W::SPLIT_X, {});
    w.addNode(both | W::SPLIT_Y, {});
    w.addNode(W::SPLIT_Z, {{1, 1, 1}});
    w.addNode(W::SPLIT_Z, {{1, 1, 1}, {2, 2, 2}});
    w.addNode(both | W::SPLIT_Z, {});
    w.addNode(W::SPLIT_X, {{1, 1, 1}});
    w.addNode(W::SPLIT_X, {{1, 1, 1}});
    OpenFile f(w);
    ASSERT_TRUE(f.ktr->isLoaded()) << f.ktr->getError();
    const auto& list = f.ktr->getNodeList();
    ASSERT_EQ(list.size(), 7u);
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]->getNodeIndex(), static_cast<long long>(i));
    // Node 3 is the upper-y half of the lower-x half; node 5 the lower-z half
    // of the upper-x half.
    const double n3[6] = {0, 4, 0, 4, 8, 8};
    const double n5[6] = {4, 0, 0, 8, 8, 4};
    expectBox(f.node(3), n3);
    expectBox(f.node(5), n5);
    EXPECT_EQ(f.node(3)->getPointCount(), 2);
    EXPECT_TRUE(f.node(0)->isRoot());
    EXPECT_FALSE(f.node(4)->isRoot());
    // Only the four leaves hold points: 1 + 2 + 1 + 1 gives 5.
    long long total = 0;
    f.ktr->getRootNode()->getTotalPointCount(&total);
    EXPECT_EQ(total, 5);

    // Three bytes per node plus one sentinel byte. Each node writes its flags, then its count low
    // byte first, so node 3's bytes sit at 9 to 11. Position ends at 7 * 3 = 21, and byte 21 keeps
    // its 0x55.
    std::vector<char> tree(7 * 3 + 1, 0x55);
    int position = 0;
    f.ktr->getRootNode()->getTreeStructure(tree.data(), position);
    EXPECT_EQ(position, 21);
    EXPECT_EQ(uint8_t(tree[0]), both | W::SPLIT_X);
    EXPECT_EQ(uint8_t(tree[9]), W::SPLIT_Z);
    EXPECT_EQ(tree[10], 2);
    EXPECT_EQ(tree[11], 0);
    EXPECT_EQ(tree[21], 0x55);
}

TEST(KTRTree, SingleRecordAndUpperChildOnly) {
    const double box[6] = {0, 0, 0, 2, 2, 2};
    W single = writerWithBox(17, box);
    single.addNode(0, {{0.5, 0.5, 0.5}});
    OpenFile one(single);
    ASSERT_TRUE(one.ktr->isLoaded());
    EXPECT_EQ(one.ktr->getNodeList().size(), 1u);
    EXPECT_TRUE(one.ktr->getRootNode()->getChildren()->empty());
    // The radius is half the box's diagonal: sqrt(2² + 2² + 2²) / 2 = sqrt(12) / 2.
    EXPECT_FLOAT_EQ(float(one.ktr->getRootNode()->getRadius()), float(std::sqrt(12.0) * 0.5));

    W upperOnly = writerWithBox(17, box);
    // Only the upper child is present, splitting on y, so its box is y 1..2 and the rest is
    // unchanged.
    upperOnly.addNode(W::CHILD_UPPER | W::SPLIT_Y, {});
    upperOnly.addNode(0, {{0.5, 0.5, 0.5}});
    OpenFile two(upperOnly);
    ASSERT_TRUE(two.ktr->isLoaded());
    ASSERT_EQ(two.ktr->getRootNode()->getChildren()->size(), 1u);
    const double upper[6] = {0, 1, 0, 2, 2, 2};
    expectBox(two.node(1), upper);
}

// The header claims zero nodes while a record follows. The loader still prints the header's fields
// but loads no tree, and `getNode(0)` returns null.
TEST(KTRTree, HeaderWithoutNodesLeavesTheFileUnloaded) {
    W w(17);
    w.addNode(0, {{0.5, 0.5, 0.5}});
    w.header().nodeCount = 0;
    TempFile temp("empty.ktr", w.bytes());
    auto file = std::make_shared<FileMemoryMap>();
    testing::internal::CaptureStdout();
    file->openFile(temp.widePath(), false, 0);
    KTR ktr(file);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Node Count: 0\nPoint Count: 1\nVersion: 17\n"), std::string::npos) << out;
    EXPECT_FALSE(ktr.isLoaded());
    EXPECT_TRUE(ktr.getNodeList().empty());
    EXPECT_EQ(ktr.getNode(0), nullptr);
}

TEST(KTRTree, PointsOfVersion17AndVersion18Nodes) {
    const double box[6] = {10, 20, 30, 12, 24, 36};
    W v17 = writerWithBox(17, box);
    // Three points with five attribute bytes each, hence the 15-byte buffer. Coordinates come back
    // offset by the box's mins: 1.5 + 10 = 11.5 and 2.5 + 30 = 32.5.
    v17.addNode(0, {{1.5, 0, 2.5, 200, 100, 50, 255, 3}, {0.00015, 0, 0, 1, 2, 3, 4, 5}, {1, 1, 1}}, 11);
    OpenFile a(v17);
    ASSERT_TRUE(a.ktr->isLoaded()) << a.ktr->getError();
    double xyz[9];
    char attributes[15];
    ASSERT_EQ(a.ktr->getPoints(xyz, attributes, 0), 3);
    EXPECT_NEAR(xyz[0], 11.5, 1e-6);
    EXPECT_NEAR(xyz[2], 32.5, 1e-6);
    // A stored 1 decodes in single precision, then moves to the box.
    EXPECT_EQ(xyz[3], 10.0 + double(9.999999747378752e-05f));
    EXPECT_EQ(uint8_t(attributes[0]), 200);
    EXPECT_EQ(uint8_t(attributes[3]), 255);
    EXPECT_EQ(attributes[4], 3);
    // The file holds only node 0, so index 1 and index -1 both give no points.
    EXPECT_EQ(a.ktr->getPoints(xyz, attributes, 1), 0);
    EXPECT_EQ(a.ktr->getPoints(xyz, attributes, -1), 0);

    W v18 = writerWithBox(18, box);
    // Cell size 0.5: the second point is deleted and left out.
    v18.addNode(0, {{0.2, 0.2, 0.2, 200, 100, 50, 255, 1}, {1.2, 0, 0, 9, 9, 9, 9, 2, true}, {0.6, 1.1, 3.9}},
                17, 5000);
    OpenFile b(v18);
    ASSERT_TRUE(b.ktr->isLoaded()) << b.ktr->getError();
    EXPECT_EQ(b.node(0)->getFilter(), 0.5);
    EXPECT_EQ(b.node(0)->getPointCount(), 2);
    EXPECT_EQ(b.node(0)->getOriginalPointCount(), 3);
    ASSERT_EQ(b.ktr->getPoints(xyz, attributes, 0), 2);
    // The expected values match rounding down to multiples of the 0.5 cell, then adding the mins.
    // For example, 0.2 gives 10.0, and 0.6, 1.1, 3.9 give 10.5, 21.0, 33.5.
    EXPECT_EQ(xyz[0], 10.0);
    EXPECT_EQ(xyz[3], 10.5);
    EXPECT_EQ(xyz[4], 21.0);
    EXPECT_EQ(xyz[5], 33.5);
    EXPECT_EQ(uint8_t(attributes[0]), 200);
    // Green 100 reads back as 96, so its low bits are not kept.
    EXPECT_EQ(uint8_t(attributes[1]), 96);
}

// 40000 is above 32767, the largest signed 16-bit value: a count read as signed 16 bits would come
// back negative.
TEST(KTRTree, PointCountsAboveSignedSixteenBitsStayWhole) {
    const double box[6] = {0, 0, 0, 4, 4, 4};
    W w = writerWithBox(17, box);
    std::vector<W::Point> points(40000);
    for (size_t i = 0; i < points.size(); ++i) points[i].x = double(i % 400) * 0.01;
    w.addNode(0, points, 11);
    OpenFile f(w);
    ASSERT_TRUE(f.ktr->isLoaded()) << f.ktr->getError();
    EXPECT_EQ(f.node(0)->getPointCount(), 40000);
    long long total = 0;
    f.ktr->getRootNode()->getTotalPointCount(&total);
    EXPECT_EQ(total, 40000);
    std::vector<double> xyz(3 * 40000);
    std::vector<char> attributes(5 * 40000);
    EXPECT_EQ(f.ktr->getPoints(xyz.data(), attributes.data(), 0), 40000);
    // The last point's x is (39999 % 400) * 0.01 = 3.99, with y and z at the box's min of 0.
    EXPECT_NEAR(xyz[3 * 39999], 3.99, 1e-6);
}

TEST(KTRTree, RecordRewriteKeepsAnUnchangedRecordsBytes) {
    // Cell field 3 reads as 0.0003 and must write back as 3, not 2.
    W w(18);
    w.addNode(W::CHILD_LOWER | W::SPLIT_X, {{0.0003, 0, 0}}, 17, 3);
    w.addNode(W::SPLIT_X, {{0.0006, 0, 0}, {0.0009, 0.0003, 0}}, 17, 3);
    OpenFile f(w, true);
    ASSERT_TRUE(f.ktr->isLoaded()) << f.ktr->getError();
    const std::vector<uint8_t> before = f.temp.read();
    EXPECT_EQ(f.node(1)->getFilter(), 0.0003);
    // Both records are rewritten unchanged, so the file must match byte for byte, including node
    // 1's cell field.
    f.node(1)->writeNodeStructure();
    f.node(0)->writeNodeStructure();
    f.file->closeFile();
    EXPECT_EQ(f.temp.read(), before);

    OpenFile g(w, true);
    g.node(1)->setPointCount(1);
    g.node(1)->writeNodeStructure();
    g.file->closeFile();
    std::vector<uint8_t> after = g.temp.read();
    // The 124-byte header, node 0's 21-byte record, then 9 bytes into node 1's record. The count
    // is stored low byte first, so 2 becomes 1 with a high byte of 0.
    const size_t countAt = 124 + 21 + 9;
    EXPECT_EQ(after[countAt], 1);
    EXPECT_EQ(after[countAt + 1], 0);
    // After putting the one count byte back, any other difference would show up here.
    after[countAt] = before[countAt];
    EXPECT_EQ(after, before) << "only the point count changed";
}

TEST(KTRTree, FromByteArrayReadsMostSignificantFirst) {
    const unsigned char a[] = {0x01, 0x02};
    const unsigned char b[] = {0x00, 0x00, 0x01};
    const unsigned char c[] = {0x80, 0x00, 0x00, 0x00};
    // Despite the name, the first byte is the most significant: {1, 2} gives 258. Four bytes
    // starting at 0x80 come back negative, read as a signed 32-bit value.
    EXPECT_EQ(KTR::fromByteArrayLittleEndian(a, 2), 258);
    EXPECT_EQ(KTR::fromByteArrayLittleEndian(b, 3), 1);
    EXPECT_EQ(KTR::fromByteArrayLittleEndian(a, 0), 0);
    EXPECT_EQ(KTR::fromByteArrayLittleEndian(c, 4), -2147483648LL);
}

// A node with no file behind it: the read and write calls return without effect, and its copy
// reports zero points.
TEST(KTRTree, DefaultAndCopiedNodesAreEmpty) {
    KTRNode empty;
    EXPECT_EQ(empty.getVersion(), 17);
    EXPECT_EQ(empty.getBytesPerVertex(), 17);
    EXPECT_EQ(empty.getPointCount(), 0);
    empty.setPointCount(9);
    empty.readNodeStructure();
    empty.writeNodeStructure();
    KTRNode copy(empty);
    EXPECT_EQ(copy.getPointCount(), 0);
    copy.updatePointCount(0x12345);
    // Only the low 16 bits are kept: 0x12345 becomes 0x2345.
    EXPECT_EQ(copy.getPointCount(), 0x2345);
    char out[4] = {7, 7, 7, 7};
    EXPECT_EQ(copy.getSelections(out), 0);
    copy.setPointCount(3);
    copy.setSelectionBits({true, false, true, true, true});
    // With three points, only bits 0 to 2 count: 0 and 2 are set, so 2. The bytes past what is
    // reported keep their 7s.
    EXPECT_EQ(copy.getSelections(out), 2) << "bits past the point count are not reported";
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(out[3], 7);
}

}  // namespace
