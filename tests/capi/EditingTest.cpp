// Editing through the C interface on real files of both versions: after
// every call the whole file is compared with one written independently by
// KtrFixtureWriter in the layout the edit must leave (records moved for
// version 17, deleted flags for version 18, the node record rewritten), and
// the file is reopened to see what a later session sees.
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "support/LoadFixtures.h"
#include "support/NodeEdits.h"
#include "support/TempFolder.h"
#include "tree/KTR.h"
#include "tree/KTRNode.h"

namespace {

using Point = KtrFixtureWriter::Point;

// Five points on the x axis, one cell apart, so that their version-18
// Morton order is their order here; distinct colours and classes.
std::vector<Point> fivePoints() {
    std::vector<Point> points;
    for (int i = 0; i < 5; ++i) {
        Point p;
        p.x = i;
        p.r = uint8_t(16 * (i + 1));
        p.g = uint8_t(200 - 8 * i);
        p.b = uint8_t(32 * i);
        p.intensity = uint8_t(40 + 8 * i);
        p.cls = uint8_t(i + 1);
        points.push_back(p);
    }
    return points;
}

// A one-node file of points with the counts of its record given.
std::vector<uint8_t> oneNodeFile(int version, std::vector<Point> points, int count, int original, int recordSize) {
    KtrFixtureWriter w(version);
    const double box[6] = {0, 0, 0, 8, 8, 8};
    std::memcpy(w.header().bounds, box, sizeof box);
    w.header().pointCount = 5;
    w.addNode(0, std::move(points), recordSize, 10000);
    w.node(0).pointCount = uint16_t(count);
    w.node(0).originalPointCount = uint16_t(original);
    return w.bytes();
}

// A file version and, for version 17, the size of its records: each size
// keeps its own coordinate width, and a deletion moves records of each whole.
struct Layout {
    int version;
    int recordSize;
};

class Editing : public OneCloudTest, public testing::WithParamInterface<Layout> {
protected:
    int version() const { return GetParam().version; }
    // The one-node file in this test's layout.
    std::vector<uint8_t> layoutFile(int version, std::vector<Point> points, int count, int original) const {
        return oneNodeFile(version, std::move(points), count, original, GetParam().recordSize);
    }
    void SetUp() override {
        file = std::make_unique<TempFile>("edit.ktr", layoutFile(version(), fivePoints(), 5, 5));
        id = loadQuietly(*file);
        ASSERT_EQ(id, 0);
    }
    KTRNode& root() { return *LoadFixtures::node(id, 0); }
    void select(std::initializer_list<int> live) {
        std::vector<bool> bits(root().getPointCount(), false);
        for (int i : live) bits[size_t(i)] = true;
        root().setSelectionBits(bits);
    }
    // Reds of the live points, as a reopened file yields them.
    std::vector<int> reopenedReds() {
        resetQuietly();
        id = loadQuietly(*file);
        EXPECT_EQ(id, 0);
        std::vector<double> xyz(15);
        std::vector<char> attributes(25);
        const int n = findPointCloud(id)->getKTR()->getPoints(xyz.data(), attributes.data(), 0);
        std::vector<int> reds;
        for (int i = 0; i < n; ++i) reds.push_back(uint8_t(attributes[size_t(5 * i)]));
        return reds;
    }
};

// The five points in a record order, with version 18's deleted flags.
std::vector<Point> arranged(int version, std::vector<int> order, std::set<int> deleted) {
    const std::vector<Point> all = fivePoints();
    std::vector<Point> out;
    for (int i : order) {
        Point p = all[size_t(i)];
        p.deleted = version == 18 && deleted.count(i) > 0;
        out.push_back(p);
    }
    return out;
}

std::vector<int> reds(std::vector<int> order) {
    std::vector<int> out;
    for (int i : order) out.push_back(16 * (i + 1));
    return out;
}

TEST_P(Editing, DeletingRecordsZeroAndTwoLeavesOneThreeFourThenRestoreBringsAllBack) {
    select({0, 2});
    pointCloudsChanged = false;
    deleteSelectedPoints();
    EXPECT_TRUE(pointCloudsChanged);
    EXPECT_EQ(getSelectedPointsCount(), 0);
    if (version() == 17)
        EXPECT_EQ(file->read(), layoutFile(17, arranged(17, {1, 3, 4, 0, 2}, {}), 3, 5));
    else
        EXPECT_EQ(file->read(), layoutFile(18, arranged(18, {0, 1, 2, 3, 4}, {0, 2}), 3, 5));
    EXPECT_EQ(reopenedReds(), reds({1, 3, 4}));

    restorePointCloud(id);
    if (version() == 17) {
        EXPECT_EQ(file->read(), layoutFile(17, arranged(17, {1, 3, 4, 0, 2}, {}), 5, 5));
        EXPECT_EQ(reopenedReds(), reds({1, 3, 4, 0, 2}));
    } else {
        EXPECT_EQ(file->read(), layoutFile(18, fivePoints(), 5, 5));
        EXPECT_EQ(reopenedReds(), reds({0, 1, 2, 3, 4}));
    }
}

TEST_P(Editing, TwoDeletionsIndexLivePointsThenOneRestoreBringsBothBack) {
    select({1, 2});
    deleteSelectedPoints();
    // Live points are now 0, 3, 4: live point 1 is record 3.
    select({1});
    deleteSelectedPoints();
    if (version() == 17)
        EXPECT_EQ(file->read(), layoutFile(17, arranged(17, {0, 4, 3, 1, 2}, {}), 2, 5));
    else
        EXPECT_EQ(file->read(), layoutFile(18, arranged(18, {0, 1, 2, 3, 4}, {1, 2, 3}), 2, 5));
    EXPECT_EQ(reopenedReds(), reds({0, 4}));

    restorePointCloud(id);
    EXPECT_EQ(reopenedReds().size(), 5u);
}

// A selection made between a deletion and a restore names the same points
// after the restore: deleting then takes exactly those.
TEST_P(Editing, SelectionAfterADeletionNamesTheSamePointsAfterARestore) {
    const double first[4] = {0.5, 0, 0, 0.75};  // points 0 and 1
    selectPointsByVolume(first, 4, false, false);
    deleteSelectedPoints();
    const double second[4] = {3, 0, 0, 0.25};  // point 3, live point 1 now
    selectPointsByVolume(second, 4, false, false);
    ASSERT_EQ(getSelectedPointsCount(), 1);
    restorePointCloud(id);
    EXPECT_EQ(getSelectedPointsCount(), 1);
    double xyz[3] = {-1, -1, -1};
    char attributes[5] = {};
    getSelectedPoints(xyz, attributes, 0, 1);
    EXPECT_EQ(xyz[0], 3.0);
    deleteSelectedPoints();
    // Version 17 keeps the first deletion's records behind the live ones.
    EXPECT_EQ(reopenedReds(), version() == 17 ? reds({2, 4, 0, 1}) : reds({0, 1, 2, 4}));
}

// Selection steps recorded over the live points before a restore would name
// other points after it: undo finds none to put back.
TEST_P(Editing, SelectionStepsRecordedBeforeARestoreGoWithIt) {
    const double first[4] = {0.5, 0, 0, 0.75};
    selectPointsByVolume(first, 4, false, false);
    deleteSelectedPoints();
    TempFolder folder;
    for (double x : {3.0, 4.0}) {
        startHistoryRecording(folder.widePath().c_str(), 0);
        const double sphere[4] = {x, 0, 0, 0.25};
        selectPointsByVolume(sphere, 4, false, false);
        stopHistoryRecording();
    }
    restorePointCloud(id);
    undo();
    NodeEdits::settle();
    deleteSelectedPoints();
    EXPECT_EQ(reopenedReds(), version() == 17 ? reds({2, 0, 1}) : reds({0, 1, 2}));
}

TEST_P(Editing, DeletingEveryPointKeepsTheNodeAndRestoreBringsThemBack) {
    select({0, 1, 2, 3, 4});
    deleteSelectedPoints();
    EXPECT_EQ(getPointCount(id), 0);
    EXPECT_TRUE(reopenedReds().empty());
    EXPECT_EQ(getNodeCount(id), 1);
    // Restoring reaches masked and disabled clouds too.
    setMask(id, true);
    setEnabled(id, false);
    restorePointCloud(id);
    EXPECT_EQ(reopenedReds().size(), 5u);
}

TEST_P(Editing, PointsBeyondTheSelectionBitsAreNotSelected) {
    root().setSelectionBits({true, false});
    deleteSelectedPoints();
    EXPECT_EQ(reopenedReds(), reds({1, 2, 3, 4}));
    LoadFixtures::node(id, 0)->setSelectionBits({false, true});
    setLasValueOnSelectedPoints(6);
    std::vector<double> xyz(12);
    std::vector<char> attributes(20);
    findPointCloud(id)->getKTR()->getPoints(xyz.data(), attributes.data(), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(int(attributes[size_t(5 * i + 4)]), i == 1 ? 6 : i + 2) << i;
}

TEST_P(Editing, NothingSelectedChangesNoFile) {
    const auto before = file->read();
    pointCloudsChanged = false;
    deleteSelectedPoints();
    setLasValueOnSelectedPoints(9);
    restorePointCloud(id);
    EXPECT_TRUE(pointCloudsChanged);
    EXPECT_EQ(file->read(), before);
}

TEST_P(Editing, ClassAboveFifteenIsStoredWholeInVersion17AndAsLowBitsInVersion18) {
    select({1, 3});
    setLasValueOnSelectedPoints(200);
    EXPECT_EQ(getSelectedPointsCount(), 0);
    std::vector<Point> expected = fivePoints();
    expected[1].cls = expected[3].cls = 200;  // the writer keeps the low 4 bits for version 18
    EXPECT_EQ(file->read(), layoutFile(version(), expected, 5, 5));
    reopenedReds();
    std::vector<double> xyz(15);
    std::vector<char> attributes(25);
    findPointCloud(id)->getKTR()->getPoints(xyz.data(), attributes.data(), 0);
    EXPECT_EQ(uint8_t(attributes[5 + 4]), version() == 17 ? 200 : 8);
}

TEST_P(Editing, MaskedAndSecondOpeningsAreNotEditedRestoreOfAReadOnlyOpeningChangesNothing) {
    select({0});
    setMask(id, true);
    const auto before = file->read();
    deleteSelectedPoints();
    setLasValueOnSelectedPoints(7);
    EXPECT_EQ(file->read(), before);
    setMask(id, false);

    // A deletion through the writable opening, then the same file opened again
    // read-only: restoring that one leaves the file and its counts alone.
    deleteSelectedPoints();
    const auto deleted = file->read();
    const int second = loadQuietly(*file);
    ASSERT_EQ(second, 1);
    LoadFixtures::node(second, 0)->setSelectionBits(std::vector<bool>(4, true));
    restorePointCloud(second);
    EXPECT_EQ(getPointCount(second), 4);
    deleteSelectedPoints();
    setLasValueOnSelectedPoints(3);
    EXPECT_EQ(file->read(), deleted);
}

TEST_P(Editing, PaintingTintsEveryPointInTheFile) {
    const unsigned char red[3] = {255, 0, 0};
    activateColourProcess(red, 100, 100);
    const double sphere[4] = {4, 4, 4, 100};
    selectPointsByVolume(sphere, 4, false, false);
    EXPECT_EQ(getSelectedPointsCount(), 0);
    std::vector<Point> expected = fivePoints();
    for (Point& p : expected) {
        p.r = 255;
        p.g = p.b = 0;
    }
    EXPECT_EQ(file->read(), layoutFile(version(), expected, 5, 5));
    // Strength 120 is taken as 100: nothing wraps.
    activateColourProcess(red, 100, 120);
    selectPointsByVolume(sphere, 4, false, false);
    EXPECT_EQ(file->read(), layoutFile(version(), expected, 5, 5));
}

INSTANTIATE_TEST_SUITE_P(Versions, Editing,
                         testing::Values(Layout{17, 11}, Layout{17, 14}, Layout{17, 17}, Layout{18, 17}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return "V" + std::to_string(info.param.version) + "Records" +
                                    std::to_string(info.param.recordSize);
                         });

}  // namespace
