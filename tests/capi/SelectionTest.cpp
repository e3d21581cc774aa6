// Selection through the C interface on real files of both versions: every
// shape is compared point by point with the same shape tested on the
// decoded points in world coordinates, so a node pruned or taken whole
// wrongly shows as a point selected or missed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "FerroxEngine.h"
#include "settings/PolygonSelection.h"
#include "support/LoadFixtures.h"
#include "support/SelectionProbe.h"
#include "support/TempFile.h"
#include "settings/ClipBox.h"
#include "tree/KTRNode.h"

namespace {

using Expected = std::function<bool(const ProbedPoint&)>;
// Unit axes, used to build boxes aligned with the world.
const glm::dvec3 X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
// Minimum corner then maximum corner: the root spans 8 by 4 by 4. Spheres of radius 100 centred at
// (4, 2, 2) therefore hold the whole cloud.
const double ROOT_BOX[6] = {0, 0, 0, 8, 4, 4};

// Seven nodes over ROOT_BOX, 40 points each, with colours, intensities and
// classes (0 to 2) that vary from point to point.
KtrFixtureWriter mixedTree(int version) {
    // The lambda fills one node from its index and box. Along x the 40 points are spread evenly.
    // The multipliers 7 and 13 share no factor with 40, so y and z also use each of the 40 slots
    // once: for example, i = 1 lands in y slot 7 and z slot 13.
    return LoadFixtures::completeTree(version, ROOT_BOX, 7, [](KtrFixtureWriter::Node& node, int index,
                                                              const double box[6]) {
        const int n = 40;
        for (int i = 0; i < n; ++i) {
            KtrFixtureWriter::Point p;
            p.x = (box[3] - box[0]) * (i + 0.5) / n;
            p.y = (box[4] - box[1]) * (((i * 7) % n) + 0.5) / n;
            p.z = (box[5] - box[2]) * (((i * 13) % n) + 0.5) / n;
            // The red channel and the class depend on the node index, and each node holds all
            // three classes, so per-node filters have points to pass and to drop.
            p.r = uint8_t((i * 37 + index) % 256);
            p.g = uint8_t(i * 11 % 256);
            p.b = 9;
            p.intensity = uint8_t(i * 5);
            p.cls = uint8_t((i + index) % 3);
            node.points.push_back(p);
        }
    });
}

// Loading prints to stdout; the capture keeps it out of the test output. The engine's cloud id is
// returned unchanged.
int loadQuiet(const TempFile& file) {
    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(file.widePath().c_str());
    testing::internal::GetCapturedStdout();
    return id;
}

void setIgnoreClipBox(int id, bool ignore) {
    // Only the fifth argument varies; every other property is passed with the same fixed values on
    // each call.
    setPointCloudProperties(id, 100, 1, false, false, ignore, 1.0f, 1.0f, 0, 0, 0, 0, 0, 100.0f, 0, 0, 0);
}

// Reports the count of mismatches and the details of only the first one, so a bad shape gives one
// readable line instead of hundreds.
std::string describe(const std::vector<ProbedPoint>& wrong) {
    if (wrong.empty()) return "";
    const ProbedPoint& p = wrong.front();
    return std::to_string(wrong.size()) + " wrong, first: node " + std::to_string(p.node) + " point " +
           std::to_string(p.index) + " at (" + std::to_string(p.world.x) + ", " + std::to_string(p.world.y) + ", " +
           std::to_string(p.world.z) + ") selected " + std::to_string(p.selected);
}

// A macro, so a failure points at the calling test line. The do-while makes it a single statement
// inside an if.
#define EXPECT_SELECTION(id, expected)                                 \
    do {                                                               \
        const auto wrong = SelectionProbe::mismatches(id, expected);   \
        EXPECT_TRUE(wrong.empty()) << describe(wrong);                 \
    } while (0)

class Selection : public testing::Test {
protected:
    void TearDown() override {
        clearSelectedPoints();
        // Four bytes per class for 256 classes; a nonzero byte 3 hides that class (see
        // FiltersActOnceAndHiddenClassesStay). All zeros hides no class, so no test inherits a
        // hidden class.
        unsigned char none[1024] = {};
        setLasClassifications(none);
        testing::internal::CaptureStdout();
        reset();
        testing::internal::GetCapturedStdout();
    }
    // The TempFile is kept in files until the fixture ends, since loading reads the file by its
    // path. unique_ptr keeps each file at a fixed address as the vector grows.
    int open(const KtrFixtureWriter& writer, const std::string& name = "cloud.ktr") {
        files.push_back(std::make_unique<TempFile>(name, writer.bytes()));
        return loadQuiet(*files.back());
    }
    // Loads a file that an earlier open already wrote, giving the same file a second cloud id.
    int openAgain(size_t file) { return loadQuiet(*files[file]); }

    std::vector<std::unique_ptr<TempFile>> files;
};

// Parameterised by file version; the suites run with 17 and 18.
class SelectionVersion : public Selection, public testing::WithParamInterface<int> {};

// ---- shapes against the same shape tested point by point ----------------

struct Placement {
    const char* name;
    double scale;
    // Passed to setPointCloudPosition, while scale goes to setScale. The expected sets are
    // computed in world coordinates, so each placement moves which stored points fall inside a
    // shape.
    glm::dmat4 model;
};

struct ShapeCase {
    const char* name;
    bool selectAllFirst;
    std::function<void()> select;
    // Deselect cases start with selectAllFirst set, so their expectation is the complement of the
    // shape.
    Expected expected;  // given whether the point was selected before
};

std::vector<ShapeCase> shapeCases(const glm::dmat4& view, const glm::dmat4& projection) {
    // Off the root's centre (4, 2, 2), so the shapes cut through nodes instead of covering them
    // whole.
    const glm::dvec3 c(4.2, 1.9, 2.1);
    const auto sphere = [](glm::dvec3 centre, double r, bool deselect) {
        return [=] {
            const double v[4] = {centre.x, centre.y, centre.z, r};
            selectPointsByVolume(v, 4, deselect, false);
        };
    };
    const auto inSphere = [](glm::dvec3 centre, double r) {
        return [=](const ProbedPoint& p) { return glm::length(p.world - centre) <= r; };
    };
    // A box turned about z, with axes of any length.
    const glm::dvec3 u = glm::normalize(glm::dvec3(1, 1, 0)), v(-3, 3, 0);
    // The axes are deliberately not unit length: u has length 1, v has length about 4.24, and the
    // third has length 2. The engine must read them the way SelectionProbe::inBox does.
    const auto tilted = SelectionProbe::box(c, {u, v, Z * 2.0}, glm::dvec3(2.5, 1.2, 1.0));
    // Half-extents of 100 hold the whole cloud, so selecting outside it must select nothing.
    const auto all = SelectionProbe::box(c, {X, Y, Z}, glm::dvec3(100, 100, 100));
    const auto box = [](std::array<double, 15> volume, bool deselect, bool outside) {
        return [=] { selectPointsByVolume(volume.data(), 15, deselect, outside); };
    };
    const int viewport[4] = {0, 0, 200, 100};
    // Four screen vertices, as x, y pairs, inside the 200 by 100 viewport.
    const std::vector<int> lasso = {40, 20, 150, 30, 120, 90, 60, 70};
    const auto screen = [=](bool deselect, bool outside) {
        return [=] {
            selectPointsByScreen(glm::value_ptr(view), glm::value_ptr(projection), viewport, lasso.data(), 4,
                                 deselect, outside);
        };
    };
    // Built from the same projection-times-view matrix, viewport and lasso as the engine call, so
    // it gives the reference answer for each world point.
    const PolygonSelection reference(projection * view, viewport, lasso.data(), 4);
    const auto inLasso = [reference](const ProbedPoint& p) {
        return reference.contains(p.world.x, p.world.y, p.world.z);
    };
    return {
        {"SphereInside", false, sphere(c, 2.3, false), inSphere(c, 2.3)},
        {"SphereOverEverything", false, sphere(c, 50.0, false), [](const ProbedPoint&) { return true; }},
        {"SphereDeselect", true, sphere(c, 2.3, true), [=](const ProbedPoint& p) { return !inSphere(c, 2.3)(p); }},
        {"BoxInside", false, box(tilted, false, false),
         [=](const ProbedPoint& p) { return SelectionProbe::inBox(tilted, p.world); }},
        {"BoxOutside", false, box(tilted, false, true),
         [=](const ProbedPoint& p) { return !SelectionProbe::inBox(tilted, p.world); }},
        {"BoxOverEverythingOutside", false, box(all, false, true), [](const ProbedPoint&) { return false; }},
        {"BoxDeselect", true, box(tilted, true, false),
         [=](const ProbedPoint& p) { return !SelectionProbe::inBox(tilted, p.world); }},
        {"LassoInside", false, screen(false, false), inLasso},
        {"LassoOutside", false, screen(false, true), [=](const ProbedPoint& p) { return !inLasso(p); }},
        {"LassoDeselectOutside", true, screen(true, true), inLasso},
    };
}

TEST_P(SelectionVersion, ShapesSelectWhatTheyHoldInAnyPlacement) {
    const int id = open(mixedTree(GetParam()));
    ASSERT_EQ(id, 0);
    const Placement placements[] = {
        {"Identity", 1.0, glm::dmat4(1.0)},
        {"ScaledAndMoved", 2.0, glm::translate(glm::dmat4(1.0), glm::dvec3(-3.5, 0.25, -1.0))},
        {"TurnedHalfScale", 0.5,
         glm::translate(glm::dmat4(1.0), glm::dvec3(2.0, 1.0, 1.5)) *
             glm::rotate(glm::dmat4(1.0), glm::radians(90.0), Z)},
    };
    // The camera looks from in front of and above the root box, at a point inside it, so the lasso
    // covers part of the cloud.
    const auto camera = LoadFixtures::lookAt(glm::dvec3(4, -12, 9), glm::dvec3(4, 2, 2));
    for (const Placement& placement : placements) {
        setScale(id, placement.scale);
        setPointCloudPosition(id, glm::value_ptr(placement.model));
        for (const ShapeCase& shape :
             shapeCases(glm::make_mat4(camera.view), glm::make_mat4(camera.projection))) {
            SCOPED_TRACE(std::string(placement.name) + " " + shape.name);
            // Cleared before every case, so no selection carries over from the case before.
            clearSelectedPoints();
            if (shape.selectAllFirst) selectAllPoints();
            shape.select();
            EXPECT_SELECTION(id, shape.expected);
        }
    }
}

// Whole integer positions (version 18, cell size 1), so that the boundary
// cases are exact. One node, box (0, 0, 0) to (2, 4, 4): centre (1, 2, 2),
// bounding-sphere radius exactly 3.
class ExactBoundaries : public Selection {
protected:
    // A single version-18 node holds the four corners, so each boundary case depends on these
    // points alone.
    void SetUp() override {
        KtrFixtureWriter w(18);
        const double box[6] = {0, 0, 0, 2, 4, 4};
        std::memcpy(w.header().bounds, box, sizeof box);
        std::vector<KtrFixtureWriter::Point> points;
        for (const glm::dvec3& p : corners) {
            KtrFixtureWriter::Point q;
            q.x = p.x, q.y = p.y, q.z = p.z;
            points.push_back(q);
        }
        w.addNode(KtrFixtureWriter::SPLIT_Y, points, 17, 10000);
        id = open(w);
        ASSERT_EQ(id, 0);
        ASSERT_EQ(getPointCount(id), 4);
    }
    // Points given as world positions: which of them is selected.
    std::vector<bool> selected() {
        std::vector<bool> out;
        for (const glm::dvec3& c : corners) {
            bool found = false;
            // Exact equality of doubles works here because every position is a whole number.
            for (const ProbedPoint& p : SelectionProbe::read(id)) found |= p.world == c && p.selected;
            out.push_back(found);
        }
        return out;
    }
    // The first three lie on the line x = 1, y = 2: the centre, and points at distance 2 on the
    // top and bottom faces. (0, 0, 0) is at distance sqrt(1 + 4 + 4) = 3, on the bounding sphere.
    const std::vector<glm::dvec3> corners = {{1, 2, 2}, {1, 2, 4}, {1, 2, 0}, {0, 0, 0}};
    int id = -1;
};

TEST_F(ExactBoundaries, SphereAndBoxFacesCountAsInside) {
    struct Row {
        const char* name;
        std::function<void()> select;
        std::vector<bool> expected;
    };
    const auto sphere = [](double r) {
        return [r] {
            const double v[4] = {1, 2, 2, r};
            selectPointsByVolume(v, 4, false, false);
        };
    };
    // z from 2 to 4: two points lie on its faces.
    const auto upper = SelectionProbe::box({1, 2, 3}, {X, Y, Z}, {1, 2, 1});
    // x from -10 to -2: its +x face touches the node's bounding sphere from
    // outside (the centre is 3 from it), while every point lies outside.
    const auto beside = SelectionProbe::box({-6, 2, 2}, {X, Y, Z}, {4, 100, 100});
    const auto box = [](std::array<double, 15> v, bool outside) {
        return [=] { selectPointsByVolume(v.data(), 15, false, outside); };
    };
    const Row rows[] = {
        {"RadiusZeroTakesOnlyTheCentre", sphere(0.0), {true, false, false, false}},
        {"PointsAtDistanceRAreInside", sphere(2.0), {true, true, true, false}},
        {"BoxFacesAreInside", box(upper, false), {true, true, false, false}},
        {"OutsideLeavesFacePoints", box(upper, true), {false, false, true, true}},
        {"BoxTouchingTheNodeFromOutside", box(beside, false), {false, false, false, false}},
        {"OutsideOfBoxTouchingTheNode", box(beside, true), {true, true, true, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clearSelectedPoints();
        row.select();
        EXPECT_EQ(selected(), row.expected);
    }
}

// ---- filters that act once ----------------------------------------------

TEST_P(SelectionVersion, FiltersActOnceAndHiddenClassesStay) {
    const int id = open(mixedTree(GetParam()));
    ASSERT_EQ(id, 0);
    const glm::dvec3 clipCentre(2.0, 2.0, 2.0);
    // A clip box of half-size 1.5 about (2, 2, 2). inClip counts points on its faces as inside.
    const auto records = SelectionProbe::clipRecords(clipCentre, 1.5);
    const auto inClip = [=](const ProbedPoint& p) {
        return glm::all(glm::lessThanEqual(glm::abs(p.world - clipCentre), glm::dvec3(1.5)));
    };
    const double everything[4] = {4, 2, 2, 100};
    const float rgba[4] = {0, 0, 255, 128};

    activateClipBox(records.data(), rgba, 0);
    selectPointsByVolume(everything, 4, false, false);
    EXPECT_SELECTION(id, inClip);
    clearSelectedPoints();
    selectPointsByVolume(everything, 4, false, false);  // the clip box is gone
    EXPECT_SELECTION(id, [](const ProbedPoint&) { return true; });

    // Only the first three bytes are compared with points, as red, green and blue. Every fixture
    // point has blue 9 and passes that channel.
    const unsigned char reference[5] = {100, 0, 0, 0, 0};
    const auto matches = [](const ProbedPoint& p) { return std::abs(int(p.attributes[0]) - 100) <= 50; };
    clearSelectedPoints();
    activateMatch(true, false, reference, 10.0f, 0.0f);  // 5 x 10 each way, G and B too
    selectAllPoints();
    EXPECT_SELECTION(id, [&](const ProbedPoint& p) {
        return matches(p) && std::abs(int(p.attributes[1])) <= 50 && p.attributes[2] <= 50;
    });
    selectAllPoints();  // the match is gone
    EXPECT_SELECTION(id, [](const ProbedPoint&) { return true; });

    unsigned char table[1024] = {};
    // Byte 3 of class 1's four-byte entry.
    table[4 * 1 + 3] = 1;  // class 1 hidden
    setLasClassifications(table);
    clearSelectedPoints();
    selectAllPoints();
    selectAllPoints();  // classes stay hidden until the table changes
    // Attribute byte 4 holds the class.
    EXPECT_SELECTION(id, [](const ProbedPoint& p) { return p.attributes[4] != 1; });
}

TEST_F(Selection, CloudThatIgnoresTheClipBoxIsSelectedWithoutIt) {
    const int clipped = open(mixedTree(17), "a.ktr");
    const int ignoring = open(mixedTree(18), "b.ktr");
    ASSERT_EQ(ignoring, 1);
    // Only the second cloud ignores the clip box; the first, with the same points, is still
    // clipped.
    setIgnoreClipBox(ignoring, true);
    const auto records = SelectionProbe::clipRecords({2, 2, 2}, 1.0);
    const float rgba[4] = {0, 0, 0, 0};
    activateClipBox(records.data(), rgba, 0);
    const double everything[4] = {4, 2, 2, 100};
    selectPointsByVolume(everything, 4, false, false);
    EXPECT_SELECTION(ignoring, [](const ProbedPoint&) { return true; });
    // The clip box spans 1 each way about (2, 2, 2), faces included.
    EXPECT_SELECTION(clipped, [](const ProbedPoint& p) {
        return glm::all(glm::lessThanEqual(glm::abs(p.world - glm::dvec3(2.0)), glm::dvec3(1.0)));
    });
}

// ---- all, invert, clear, masked and disabled clouds -----------------------

TEST_F(Selection, AllInvertClearAndCountFollowMaskAndEnabled) {
    const int a = open(mixedTree(17), "a.ktr");
    const int masked = open(mixedTree(18), "b.ktr");
    const int disabled = open(mixedTree(17), "c.ktr");
    ASSERT_EQ(disabled, 2);
    // All three fixtures hold 7 nodes of 40 points, so each cloud has the same count, 280.
    const long long each = getPointCount(a);
    const auto all = [](const ProbedPoint&) { return true; };
    const auto none = [](const ProbedPoint&) { return false; };

    setEnabled(disabled, false);
    setMask(masked, true);
    // Skips both the masked and the disabled cloud.
    selectAllPoints();
    EXPECT_SELECTION(a, all);
    EXPECT_SELECTION(masked, none);
    setMask(masked, false);
    setEnabled(disabled, true);
    selectAllPoints();
    setMask(masked, true);
    EXPECT_EQ(getSelectedPointsCount(), 3 * each);  // a masked cloud counts
    setEnabled(disabled, false);
    EXPECT_EQ(getSelectedPointsCount(), 2 * each);  // a disabled one does not

    clearSelectedPoints();
    invertSelectedPoints();  // no bits: all selected; the masked cloud stays empty
    EXPECT_SELECTION(a, all);
    EXPECT_SELECTION(masked, none);
    const double v[4] = {4, 2, 2, 2.0};
    // Deselects a radius-2 sphere about the root's centre, leaving a partial selection so the
    // double inversion below can be told apart from all or none.
    selectPointsByVolume(v, 4, true, false);
    const auto before = SelectionProbe::read(a);
    invertSelectedPoints();
    invertSelectedPoints();
    const auto after = SelectionProbe::read(a);  // inverting twice restores the selection
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].selected, before[i].selected) << i;
    EXPECT_GT(SelectionProbe::selectedCount(before), 0);
    EXPECT_LT(SelectionProbe::selectedCount(before), each);

    setMask(masked, false);
    selectAllPoints();
    setMask(masked, true);
    // The disabled cloud's selection from before is kept, which the count after re-enabling shows.
    clearSelectedPoints();  // masked clouds too
    EXPECT_EQ(getSelectedPointsCount(), 0);
    setEnabled(disabled, true);  // cleared only while enabled: it keeps its own
    EXPECT_EQ(getSelectedPointsCount(), each);
}

// ---- paging -----------------------------------------------------------------

TEST_P(SelectionVersion, PagesFollowTheOrderInWorldCoordinates) {
    const int id = open(mixedTree(GetParam()));
    ASSERT_EQ(id, 0);
    setScale(id, 3.0);
    const glm::dmat4 moved = glm::translate(glm::dmat4(1.0), glm::dvec3(10, -20, 5));
    // With scale 3 and a shift of (10, -20, 5), the stored centre (4, 2, 2) sits at world (22,
    // -14, 11). That is the sphere centre below, and radius 7 takes only part of the cloud.
    setPointCloudPosition(id, glm::value_ptr(moved));
    const double v[4] = {10 + 12, -20 + 6, 5 + 6, 7.0};  // part of the cloud
    selectPointsByVolume(v, 4, false, false);
    std::vector<ProbedPoint> expected;
    // The page order that SelectionProbe::read gives, filtered to the selected points, is the
    // order every page is checked against.
    for (const ProbedPoint& p : SelectionProbe::read(id))
        if (p.selected) expected.push_back(p);
    const long long total = getSelectedPointsCount();
    ASSERT_EQ(total, (long long)expected.size());
    // More than one node's worth of points, so pages of 7 cross node boundaries.
    ASSERT_GT(total, 40);

    const auto page = [](long long start, long long max, size_t room) {
        // The buffers are filled with -1 and 'x', so anything written past the points asked for
        // shows up.
        std::vector<double> xyz(room * 3, -1.0);
        std::vector<char> attributes(room * 5, 'x');
        getSelectedPoints(xyz.data(), attributes.data(), start, max);
        return std::make_pair(xyz, attributes);
    };
    const auto [allXyz, allAttributes] = page(0, total, size_t(total));
    for (long long i = 0; i < total; ++i) {
        const ProbedPoint& p = expected[size_t(i)];
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(allXyz[size_t(3 * i + k)], p.world[k], 1e-9) << i;
        EXPECT_EQ(std::memcmp(&allAttributes[size_t(5 * i)], p.attributes.data(), 5), 0) << i;
    }
    // Pages of 7 give the same points in the same order.
    for (long long start = 0; start < total; start += 7) {
        // One more slot than the page, so the slot after the last point can be checked for its
        // sentinel.
        const auto [xyz, attributes] = page(start, 7, 8);
        const long long n = std::min<long long>(7, total - start);
        for (long long i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(xyz[size_t(3 * i + k)], allXyz[size_t(3 * (start + i) + k)]);
        EXPECT_EQ(xyz[size_t(3 * n)], -1.0) << "written past the page at " << start;
        EXPECT_EQ(attributes[size_t(5 * n)], 'x');
    }
    // Nothing for max 0 or below, or a start at or past the end.
    for (const auto& [start, max] : std::vector<std::pair<long long, long long>>{{0, 0}, {0, -1}, {total, 5},
                                                                                   {total + 10, 5}}) {
        const auto [xyz, attributes] = page(start, max, 5);
        EXPECT_EQ(xyz[0], -1.0) << start << " " << max;
        EXPECT_EQ(attributes[0], 'x');
    }
}

// A selected node whose points cannot be read gives no points: nothing made
// up is written for it, and the count and later pages then agree with what
// was written.
TEST_F(Selection, UnreadableSelectedNodeIsSkippedAndItsSelectionGoes) {
    using W = KtrFixtureWriter;
    W w(18);
    const double box[6] = {0, 0, 0, 2, 1, 1};
    std::memcpy(w.header().bounds, box, sizeof box);
    const std::vector<W::Point> three = {{0.25, 0.5, 0.5}, {0.5, 0.5, 0.5}, {0.75, 0.5, 0.5}};
    // The root splits on x with both children. The three points given to the upper child come back
    // at 1.25 to 1.75, offset by that child's half of the box.
    w.addNode(W::CHILD_LOWER | W::CHILD_UPPER | W::SPLIT_X, three);
    const int broken = w.addNode(W::SPLIT_X, {});
    // Three points promised; a point stream whose first number never ends.
    w.node(broken).pointCount = 3;
    w.node(broken).originalPointCount = 3;
    w.node(broken).rawData = std::vector<uint8_t>(16, 0x80);
    w.addNode(W::SPLIT_X, three);
    const int id = open(w);
    ASSERT_EQ(id, 0);
    selectAllPoints();
    // The promised point counts still stand, so the unreadable node's three points are counted
    // before any read.
    ASSERT_EQ(getSelectedPointsCount(), 9);

    std::vector<double> xyz(27, -1.0);
    std::vector<char> attributes(45, 'x');
    getSelectedPoints(xyz.data(), attributes.data(), 0, 9);
    const std::vector<double> xs = {0.25, 0.5, 0.75, 1.25, 1.5, 1.75};
    for (size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(xyz[3 * i], xs[i], 1e-3) << i;
    EXPECT_EQ(xyz[3 * xs.size()], -1.0) << "a point written for the unreadable node";
    EXPECT_EQ(attributes[5 * xs.size()], 'x');
    // Once the read has failed, the node's selection is gone and the count agrees with the six
    // points written.
    EXPECT_EQ(getSelectedPointsCount(), 6);
    // Pages of two give the same points.
    for (long long start = 0; start < 6; start += 2) {
        double page[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
        char pageAttributes[15];
        getSelectedPoints(page, pageAttributes, start, 2);
        // The pages repeat the six readable points in order, and the third slot of each page stays
        // -1.
        EXPECT_NEAR(page[0], xs[size_t(start)], 1e-3) << start;
        EXPECT_NEAR(page[3], xs[size_t(start + 1)], 1e-3) << start;
        EXPECT_EQ(page[6], -1.0) << start;
    }
}

// ---- clouds that sphere and lasso leave alone -----------------------------

TEST_F(Selection, SecondOpeningTakesBoxesButNotSpheresOrLassos) {
    const int first = open(mixedTree(17));
    const int second = openAgain(0);
    ASSERT_EQ(second, 1);
    const double sphere[4] = {4, 2, 2, 100};
    selectPointsByVolume(sphere, 4, false, false);
    const auto camera = LoadFixtures::lookAt(glm::dvec3(4, -12, 9), glm::dvec3(4, 2, 2));
    const int viewport[4] = {0, 0, 100, 100};
    const int lasso[6] = {0, 0, 100, 0, 50, 100};
    selectPointsByScreen(camera.view, camera.projection, viewport, lasso, 3, false, false);
    // The sphere and the lasso selected every point of the first opening and none of the second.
    EXPECT_EQ(getSelectedPointsCount(), getPointCount(first));
    const auto box = SelectionProbe::box({4, 2, 2}, {X, Y, Z}, {1, 1, 1});
    // The box, unlike them, reaches the second opening as well.
    selectPointsByVolume(box.data(), 15, false, false);
    EXPECT_SELECTION(second, [&](const ProbedPoint& p) { return SelectionProbe::inBox(box, p.world); });
}

TEST_F(Selection, FewerThanThreeLassoVerticesOrAnUnknownVolumeSelectNothingButEndTheFilters) {
    const int id = open(mixedTree(17));
    ASSERT_EQ(id, 0);
    const auto records = SelectionProbe::clipRecords({2, 2, 2}, 0.5);
    const float rgba[4] = {0, 0, 0, 0};
    const int viewport[4] = {0, 0, 100, 100};
    const int lasso[4] = {0, 0, 100, 100};
    const auto camera = LoadFixtures::lookAt(glm::dvec3(4, -12, 9), glm::dvec3(4, 2, 2));
    const double v[4] = {4, 2, 2, 100};
    activateClipBox(records.data(), rgba, 0);
    // Two vertices select nothing, but the call still uses up the clip box, so the next sphere
    // takes every point.
    selectPointsByScreen(camera.view, camera.projection, viewport, lasso, 2, false, false);
    selectPointsByVolume(v, 4, false, false);
    EXPECT_EQ(getSelectedPointsCount(), getPointCount(id));  // unclipped
    clearSelectedPoints();
    activateClipBox(records.data(), rgba, 0);
    // Seven numbers match neither the sphere form (4) nor the box form (15); it selects nothing
    // but also ends the clip box.
    selectPointsByVolume(v, 7, false, false);
    selectPointsByVolume(v, 4, false, false);
    EXPECT_EQ(getSelectedPointsCount(), getPointCount(id));
}

// ---- the point editor turns selecting into painting ----------------------

TEST_F(Selection, PointEditorPaintsInsteadOfSelecting) {
    const int id = open(mixedTree(17));
    ASSERT_EQ(id, 0);
    const long long total = getPointCount(id);
    const unsigned char red[3] = {255, 0, 0};
    // Small enough that no node lies wholly inside it and under a quarter of the cloud; both
    // bounds are checked below.
    const double small[4] = {4.1, 2.05, 2.05, 0.9};  // no node lies wholly inside
    const double everything[4] = {4, 2, 2, 100};
    selectPointsByVolume(small, 4, false, false);
    const long long inSmall = getSelectedPointsCount();
    ASSERT_GT(inSmall, 0);
    ASSERT_LT(inSmall, total / 4);
    clearSelectedPoints();

    selectAllPoints();
    activateColourProcess(red, 100, 100);
    // With the editor on, the deselecting sphere leaves the selection count untouched.
    selectPointsByVolume(small, 4, true, false);  // examined points are painted, not deselected
    EXPECT_EQ(getSelectedPointsCount(), total);
    activateColourProcess(red, 100, 100);
    selectPointsByVolume(everything, 4, true, false);  // the whole tree: cleared, nothing painted
    EXPECT_EQ(getSelectedPointsCount(), 0);

    activateColourProcess(red, 100, 100);
    selectAllPoints();  // no filter: selects, the editor is not asked
    EXPECT_EQ(getSelectedPointsCount(), total);
    clearSelectedPoints();
    unsigned char table[1024] = {};
    // Hides class 2, which turns the next select-all into a filtered call.
    table[4 * 2 + 3] = 1;
    setLasClassifications(table);
    selectAllPoints();  // filtered: paints; the editor stays on
    EXPECT_EQ(getSelectedPointsCount(), 0);
    // The editor is still on, so this sphere paints and selects nothing; the one after it selects.
    selectPointsByVolume(small, 4, false, false);  // still painting, then the editor goes off
    EXPECT_EQ(getSelectedPointsCount(), 0);
    selectPointsByVolume(small, 4, false, false);
    EXPECT_GT(getSelectedPointsCount(), 0);
    EXPECT_LT(getSelectedPointsCount(), inSmall);  // class 2 is still hidden
}

// ---- selection bits follow the point count --------------------------------

TEST_P(SelectionVersion, ChangedPointCountEmptiesTheBitsAndALassoSizesThemAgain) {
    const int id = open(mixedTree(GetParam()));
    ASSERT_EQ(id, 0);
    selectAllPoints();
    // Node 3 is reached directly, to set its count the way an edit would.
    KTRNode* node = LoadFixtures::node(id, 3);
    const uint16_t count = node->getPointCount();
    {
        std::lock_guard<std::mutex> lock(node->nodeMutex);
        // Taken under the node's mutex, as the engine's own writes are.
        node->setPointCount(uint16_t(count - 5));  // as a deletion would
    }
    EXPECT_TRUE(node->getSelectionBits().empty());
    {
        std::lock_guard<std::mutex> lock(node->nodeMutex);
        node->setPointCount(count);  // as restoring would
    }
    EXPECT_TRUE(node->getSelectionBits().empty());
    // The node's points drop out of the count, because emptied bits mean no selection in that
    // node.
    EXPECT_EQ(getSelectedPointsCount(), getPointCount(id) - count);
    const auto camera = LoadFixtures::lookAt(glm::dvec3(4, -12, 9), glm::dvec3(4, 2, 2));
    const int viewport[4] = {0, 0, 100, 100};
    // The lasso reaches past the 100 by 100 viewport on every side, so every visible point falls
    // inside it.
    const int lasso[8] = {-10, -10, 110, -10, 110, 110, -10, 110};
    selectPointsByScreen(camera.view, camera.projection, viewport, lasso, 4, false, false);
    // Selecting resizes the bits to the node's current count.
    EXPECT_EQ(node->getSelectionBits().size(), count);
    EXPECT_EQ(getSelectedPointsCount(), getPointCount(id));
}

// Points brought back by a restore are examined like every other: a node
// that held a selection over fewer points before the restore keeps it on
// those, the restored points start unselected, and a later sphere selects
// and paints every point it holds, checked point by point by position.
TEST_P(SelectionVersion, RestoredPointsAreExaminedAndStartUnselected) {
    const int id = open(mixedTree(GetParam()));
    ASSERT_EQ(id, 0);
    const long long total = getPointCount(id);
    const glm::dvec3 c(4.2, 1.9, 2.1);
    // The same tilted shape as in shapeCases but smaller, so the deletion takes points from only
    // some nodes.
    const auto cut = SelectionProbe::box(c, {glm::normalize(glm::dvec3(1, 1, 0)), glm::dvec3(-3, 3, 0), Z},
                                         glm::dvec3(1.5, 0.6, 1.0));
    selectPointsByVolume(cut.data(), 15, false, false);
    deleteSelectedPoints();
    ASSERT_LT(getPointCount(id), total);
    // A selection over the fewer points of the nodes the deletion reached.
    const double before[4] = {c.x - 1.0, c.y, c.z, 1.6};
    selectPointsByVolume(before, 4, false, false);
    std::vector<glm::dvec3> kept;
    for (const ProbedPoint& p : SelectionProbe::read(id))
        if (p.selected) kept.push_back(p.world);
    ASSERT_FALSE(kept.empty());
    const auto wasSelected = [kept](const ProbedPoint& p) {
        for (const glm::dvec3& q : kept)
            if (q == p.world) return true;
        return false;
    };

    restorePointCloud(id);
    ASSERT_EQ(getPointCount(id), total);
    // The restored points start unselected, so only the positions selected before the restore stay
    // selected.
    EXPECT_SELECTION(id, wasSelected);

    // Moved off the cut's centre and large enough to hold both restored and never-deleted points.
    const glm::dvec3 centre(c.x + 0.4, c.y + 0.3, c.z);
    const double radius = 2.0;
    const double sphere[4] = {centre.x, centre.y, centre.z, radius};
    const auto inSphere = [=](const ProbedPoint& p) { return glm::length(p.world - centre) <= radius; };
    selectPointsByVolume(sphere, 4, false, false);
    EXPECT_SELECTION(id, [&](const ProbedPoint& p) { return wasSelected(p) || inSphere(p); });

    // Painting reaches the same points; no point of the fixture has the
    // tint's colour before.
    const std::vector<ProbedPoint> unpainted = SelectionProbe::read(id);
    const unsigned char tint[3] = {255, 0, 0};
    activateColourProcess(tint, 100, 100);
    selectPointsByVolume(sphere, 4, false, false);
    const std::vector<ProbedPoint> painted = SelectionProbe::read(id);
    ASSERT_EQ(painted.size(), unpainted.size());
    long long inside = 0, wrong = 0;
    for (size_t i = 0; i < painted.size(); ++i) {
        // A point counts as painted when any attribute byte changed. Per the comment above, the
        // tint matches no fixture colour, so every inside point must change.
        const bool changed = painted[i].attributes != unpainted[i].attributes;
        inside += inSphere(painted[i]) ? 1 : 0;
        // Only the first three wrong points are reported, to keep a failure readable.
        if (changed != inSphere(painted[i]) && ++wrong <= 3)
            ADD_FAILURE() << "node " << painted[i].node << " point " << painted[i].index
                          << (changed ? " painted outside the sphere" : " not painted inside the sphere");
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(inside, 0);
    // Bounded on both sides, so the sphere is shown to cut the cloud rather than take all of it or
    // none.
    EXPECT_LT(inside, total);
}

// The collecting sphere takes what the first sphere takes with the clip box
// off, and only what the box holds with it on; it hands back the points it
// selected.
TEST_P(SelectionVersion, CollectingSphereTakesThePointsItSelects) {
    const int id = open(mixedTree(GetParam()));
    ASSERT_EQ(id, 0);
    // The root node's method is called directly with a ClipBox built in the test, bypassing the C
    // interface.
    KTRNode* root = LoadFixtures::node(id, 0);
    glm::dvec3 centre(4.2, 1.9, 2.1);
    double radius = 2.3;
    const auto records = SelectionProbe::clipRecords({3.5, 2, 2}, 1.0);
    const auto inClip = [](const glm::dvec3& p) {
        return glm::all(glm::lessThanEqual(glm::abs(p - glm::dvec3(3.5, 2, 2)), glm::dvec3(1.0)));
    };
    for (bool clipping : {false, true}) {
        SCOPED_TRACE(clipping ? "clip box on" : "clip box off");
        clearSelectedPoints();
        ClipBox clip;
        // The same records give the planes in both passes; only setActive changes, so the two
        // passes differ by the clipping alone.
        clip.setPlanes(ClipBox::planesFromRecords(records.data()));
        clip.setActive(clipping);
        std::vector<double> out;
        root->selectPointsBySphere2(centre, radius, clip, out);
        const auto expected = [&](const ProbedPoint& p) {
            return glm::length(p.world - centre) <= radius && (!clipping || inClip(p.world));
        };
        EXPECT_SELECTION(id, expected);
        long long wanted = 0;
        for (const ProbedPoint& p : SelectionProbe::read(id)) wanted += expected(p) ? 1 : 0;
        EXPECT_GT(wanted, 0);
        // out receives three coordinates for each point the sphere selected.
        EXPECT_EQ((long long)out.size(), 3 * wanted);
        for (size_t i = 0; i + 2 < out.size(); i += 3)
            EXPECT_LE(glm::length(glm::dvec3(out[i], out[i + 1], out[i + 2]) - centre), radius + 1e-9);
    }
}

// Each test of the suite runs once for version 17 and once for version 18, named V17 and V18.
INSTANTIATE_TEST_SUITE_P(Versions, SelectionVersion, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

}  // namespace
