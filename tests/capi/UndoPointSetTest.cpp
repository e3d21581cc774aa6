// Undo and redo put back exactly the points a step recorded, whatever came
// between, and leave the selection on the points it was on. Checked point by
// point: every record of the file, deleted ones too, against the state a
// plain model of every point expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "FerroxEngine.h"
#include "capi/OneCloudTest.h"
#include "edit/HistoryTracker.h"
#include "settings/PolygonSelection.h"
#include "support/LoadFixtures.h"
#include "support/NodeEdits.h"
#include "support/PointModel.h"
#include "support/PointStates.h"
#include "support/SelectionProbe.h"
#include "support/TempFolder.h"
#include "tree/HistoryGroup.h"
#include "tree/KTRInterface.h"
#include "tree/KTRNode.h"

namespace {

const double BOX[6] = {0, 0, 0, 16, 8, 8};

// Seven nodes of 60 points each.
KtrFixtureWriter smallCloud(int version) { return LoadFixtures::balancedTree(version, BOX, 3, 60, false); }

std::array<double, 15> axisBox(const glm::dvec3& centre, const glm::dvec3& half) {
    return SelectionProbe::box(centre, {glm::dvec3(1, 0, 0), glm::dvec3(0, 1, 0), glm::dvec3(0, 0, 1)}, half);
}

// Two boxes that share some points, each across several nodes.
const std::array<double, 15> BOX_A = axisBox({5, 3, 3}, {3, 2.5, 5});
const std::array<double, 15> BOX_B = axisBox({9, 5, 5}, {4, 2.5, 5});

// An undo or redo, waited for; "Nothing to undo" is no news here.
void waitedQuietly(void (*step)()) {
    testing::internal::CaptureStdout();
    step();
    NodeEdits::settle();
    testing::internal::GetCapturedStdout();
}

class UndoPointSetTest : public OneCloudTest {
protected:
    void TearDown() override {
        stopHistoryRecording();
        clearHistory();
        LoadFixtures::drainPools();
        OneCloudTest::TearDown();
    }
    Points now() const {
        Points all;
        for (const StoredPoint& p : readStoredPoints(id, file->read())) all[p.key] = p.state;
        return all;
    }
    static void undoNow() {
        undo();
        NodeEdits::settle();
    }
    void record(int type, void (*edit)(int)) {
        startHistoryRecording(folder.widePath().c_str(), type);
        edit(id);
        ASSERT_TRUE(stopHistoryRecording());
    }
    // record, with the step the engine kept handed to the model.
    void record(PointModel& model, int type, const std::function<void()>& edit, const std::function<void()>& expect) {
        const Points before = model.points;
        startHistoryRecording(folder.widePath().c_str(), type);
        edit();
        expect();
        ASSERT_TRUE(stopHistoryRecording());
        model.recorded(type, recordedNodes(), before);
    }
    // The nodes the newest step recorded.
    static std::set<int> recordedNodes() {
        std::set<int> nodes;
        for (const HistoryItem& item : History::undoList.back().getHistoryItems())
            nodes.insert(int(item.getNode()->getNodeIndex()));
        return nodes;
    }
    // Every point the engine holds against the model; one line per point
    // that differs.
    std::vector<std::string> differences(const PointModel& model) const {
        const Points engine = now();
        std::vector<std::string> wrong;
        for (const auto& [key, expected] : model.points) {
            auto found = engine.find(key);
            if (found != engine.end() && found->second == expected) continue;
            std::ostringstream line;
            line << "node " << key.node << " (" << key.x << ", " << key.y << ", " << key.z << "): expected "
                 << (expected.deleted ? "deleted" : "shown") << (expected.selected ? " selected" : "") << " rgb "
                 << int(expected.attributes[0]) << "," << int(expected.attributes[1]) << ","
                 << int(expected.attributes[2]) << " class " << int(expected.attributes[4]);
            if (found == engine.end()) {
                line << "; missing";
            } else {
                const PointState& e = found->second;
                line << "; found " << (e.deleted ? "deleted" : "shown") << (e.selected ? " selected" : "") << " rgb "
                     << int(e.attributes[0]) << "," << int(e.attributes[1]) << "," << int(e.attributes[2])
                     << " class " << int(e.attributes[4]);
            }
            wrong.push_back(line.str());
        }
        if (engine.size() != model.points.size()) wrong.push_back("the file holds another number of points");
        return wrong;
    }
    // The point ids every node of the cloud keeps in memory.
    size_t pointIdsHeld() const {
        size_t held = 0;
        for (int n = 0; n < LoadFixtures::nodeCount(id); ++n) held += LoadFixtures::node(id, n)->pointIdCount();
        return held;
    }
    TempFolder folder;
};

// Box A deleted unrecorded, a recorded restore, a recorded deletion of box
// B, then two undos: box A is deleted again and every other point shown.
TEST_F(UndoPointSetTest, UndoingARestoreAfterALaterDeletionDeletesTheSamePoints) {
    for (int version : {17, 18}) {
        SCOPED_TRACE(version);
        open(smallCloud(version), "a.ktr");
        selectPointsByVolume(BOX_A.data(), 15, false, false);
        deleteSelectedPoints();
        record(1, [](int cloud) { restorePointCloud(cloud); });
        selectPointsByVolume(BOX_B.data(), 15, false, false);
        record(1, [](int) { deleteSelectedPoints(); });
        undoNow();
        undoNow();
        size_t inA = 0, wrong = 0;
        for (const auto& [key, state] : now()) {
            const bool a = SelectionProbe::inBox(BOX_A, at(key));
            inA += a;
            wrong += state.deleted != a;
        }
        ASSERT_GT(inA, 0u);
        EXPECT_EQ(wrong, 0u) << "points deleted or shown against the recorded set";
        clearHistory();
        resetQuietly();
    }
}

// A paint, a deletion of box A, undo, a selection of box B, undo of the
// paint: the selection is still box B; deleting it deletes box B.
TEST_F(UndoPointSetTest, TheSelectionStaysOnItsPointsThroughAnUndo) {
    for (int version : {17, 18}) {
        SCOPED_TRACE(version);
        open(smallCloud(version), "a.ktr");
        record(2, [](int) {
            const unsigned char rgb[3] = {200, 100, 50};
            activateColourProcess(rgb, 100, 100);
            const double sphere[4] = {8, 4, 4, 3};
            selectPointsByVolume(sphere, 4, false, false);
        });
        selectPointsByVolume(BOX_A.data(), 15, false, false);
        record(1, [](int) { deleteSelectedPoints(); });
        undoNow();
        selectPointsByVolume(BOX_B.data(), 15, false, false);
        const long long selected = getSelectedPointsCount();
        ASSERT_GT(selected, 0);
        undoNow();
        EXPECT_EQ(getSelectedPointsCount(), selected);
        size_t wrong = 0;
        for (const auto& [key, state] : now()) wrong += state.selected != SelectionProbe::inBox(BOX_B, at(key));
        EXPECT_EQ(wrong, 0u) << "selected points outside box B, or box B points not selected";
        deleteSelectedPoints();
        wrong = 0;
        for (const auto& [key, state] : now()) wrong += state.deleted != SelectionProbe::inBox(BOX_B, at(key));
        EXPECT_EQ(wrong, 0u) << "the deletion took other points than box B";
        clearHistory();
        resetQuietly();
    }
}

// The nodes with a selection, which a deletion now would change.
std::vector<int> selectedNodes(int id) {
    std::vector<int> nodes;
    std::vector<char> marks(60);
    for (int n = 0; n < LoadFixtures::nodeCount(id); ++n)
        if (getNodeSelections(marks.data(), id, n) > 0) nodes.push_back(n);
    return nodes;
}

// Version 17: a deletion that no step can undo (none on the lists but
// selection steps, which name points by position, and none recording) keeps
// no point ids in the nodes it changes, and lets go of those it finds.
TEST_F(UndoPointSetTest, ADeletionThatNoStepCanNameKeepsNoPointIds) {
    struct Case {
        const char* history;
        std::function<void(PointModel&)> make;
        bool idsBefore;
    };
    const auto inA = [](const glm::dvec3& p) { return SelectionProbe::inBox(BOX_A, p); };
    const auto inB = [](const glm::dvec3& p) { return SelectionProbe::inBox(BOX_B, p); };
    const Case cases[] = {
        {"none", [](PointModel&) {}, false},
        {"a selection step",
         [&](PointModel& model) {
             record(
                 model, 0, [] { selectPointsByVolume(BOX_B.data(), 15, false, false); },
                 [&] { model.select(inB, false); });
         },
         false},
        {"a deletion step, cleared",
         [&](PointModel& model) {
             selectPointsByVolume(BOX_B.data(), 15, false, false);
             model.select(inB, false);
             record(
                 model, 1, [] { deleteSelectedPoints(); }, [&] { model.deleteSelected(); });
             clearHistory();
             model.historyCleared();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.history);
        open(smallCloud(17), "a.ktr");
        PointModel model(17);
        model.points = now();
        c.make(model);
        selectPointsByVolume(BOX_A.data(), 15, false, false);
        model.select(inA, false);
        const std::vector<int> changed = selectedNodes(id);
        ASSERT_FALSE(changed.empty());
        size_t heldBefore = 0;
        for (int n : changed) heldBefore += LoadFixtures::node(id, n)->pointIdCount();
        EXPECT_EQ(heldBefore > 0, c.idsBefore);
        deleteSelectedPoints();
        model.deleteSelected();
        for (int n : changed) EXPECT_EQ(LoadFixtures::node(id, n)->pointIdCount(), 0u) << "node " << n;
        EXPECT_EQ(differences(model), std::vector<std::string>());
        clearHistory();
        resetQuietly();
    }
}

// Version 17: point ids stay while a step can name them, through undo, redo
// and unrecorded deletions, and every node lets them go when the history
// empties (here at the next recording's start); the steps recorded after
// that name the points afresh and undo exactly.
TEST_F(UndoPointSetTest, PointIdsStayWhileAStepCanNameThemAndGoWithTheHistory) {
    const auto inA = [](const glm::dvec3& p) { return SelectionProbe::inBox(BOX_A, p); };
    const auto inB = [](const glm::dvec3& p) { return SelectionProbe::inBox(BOX_B, p); };
    const std::array<double, 15> boxC = axisBox({7, 4, 4}, {2.5, 3, 5});
    const auto inC = [&](const glm::dvec3& p) { return SelectionProbe::inBox(boxC, p); };
    struct Case {
        const char* how;
        std::function<void(int otherCloud)> empty;
    };
    const Case cases[] = {
        {"clearHistory", [](int) { clearHistory(); }},
        {"another cloud closed",
         [](int otherCloud) {
             testing::internal::CaptureStdout();
             closePointCloud(otherCloud);
             testing::internal::GetCapturedStdout();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        open(smallCloud(17), "a.ktr");
        TempFile otherFile("b.ktr", smallCloud(17).bytes());
        const int other = loadQuietly(otherFile);
        ASSERT_EQ(other, 1);
        PointModel model(17);
        model.points = now();
        auto exact = [&](const char* after) { EXPECT_EQ(differences(model), std::vector<std::string>()) << after; };

        selectPointsByVolume(BOX_A.data(), 15, false, false);
        model.select(inA, false);
        record(
            model, 1, [] { deleteSelectedPoints(); }, [&] { model.deleteSelected(); });
        ASSERT_GT(pointIdsHeld(), 0u);
        undoNow();
        model.undo();
        exact("undo");
        EXPECT_GT(pointIdsHeld(), 0u) << "the redo step names points by id";
        waitedQuietly(redo);
        model.redo();
        exact("redo");
        selectPointsByVolume(BOX_B.data(), 15, false, false);
        model.select(inB, false);
        deleteSelectedPoints();
        model.deleteSelected();
        startHistoryRecording(folder.widePath().c_str(), 0);
        EXPECT_GT(pointIdsHeld(), 0u) << "a recording that starts while a step names points";
        stopHistoryRecording();
        undoNow();
        model.undo();
        exact("undo after an unrecorded deletion");

        c.empty(other);
        model.historyCleared();
        selectPointsByVolume(boxC.data(), 15, false, false);
        model.select(inC, false);
        const Points before = model.points;
        startHistoryRecording(folder.widePath().c_str(), 1);
        EXPECT_EQ(pointIdsHeld(), 0u) << "ids kept with no step to name them";
        deleteSelectedPoints();
        model.deleteSelected();
        ASSERT_TRUE(stopHistoryRecording());
        model.recorded(1, recordedNodes(), before);
        for (int i = 0; i < 2; ++i) {
            undoNow();
            model.undo();
            exact("undo of the step recorded afresh");
            waitedQuietly(redo);
            model.redo();
            exact("its redo");
        }
        clearHistory();
        resetQuietly();
    }
}

// Random host sessions on both versions: selections of every kind, edits
// recorded or not, undo, redo, closing and reopening, each checked point by
// point against the model.
TEST_F(UndoPointSetTest, RandomSessionsMatchAPlainModelOfEveryPoint) {
    constexpr int STEPS = 300;
    const LoadFixtures::Camera camera = LoadFixtures::lookAt({8, 4, 40}, {8, 4, 4}, 30.0);
    const glm::dmat4 viewProjection = glm::make_mat4(camera.projection) * glm::make_mat4(camera.view);
    const int viewport[4] = {0, 0, 400, 400};
    for (int version : {17, 18}) {
        SCOPED_TRACE(version);
        open(smallCloud(version), "a.ktr");
        PointModel model(version);
        model.points = now();
        std::mt19937 random(5151u + unsigned(version));
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        // Off the points' 0.0001 grid, centres by one amount and sizes by
        // another, so that no point lies on a box face (centre plus or minus
        // a size), where rounding would decide.
        auto real = [&](double lo, double hi) { return lo + (hi - lo) * double(random() % 10000) / 10000.0; };
        auto centre = [&](double lo, double hi) { return real(lo, hi) + 0.0000137; };
        auto size = [&](double lo, double hi) { return real(lo, hi) + 0.0000291; };
        std::vector<std::string> log;
        auto sequence = [&log] {
            std::string all;
            for (const std::string& line : log) all += "  " + line + "\n";
            return all;
        };
        auto stepsNamePoints = [&model] {
            for (const auto* list : {&model.undoList, &model.redoList})
                for (const PointModel::Step& s : *list)
                    if (s.type != 0) return true;
            return false;
        };
        // Recordings that started after point ids were let go.
        int idsDropped = 0;

        // A shape the engine is given and the model tests: sphere, box or lasso.
        struct Shape {
            std::function<void(bool deselect)> call;
            std::function<bool(const glm::dvec3&)> inside;
            std::string name;
        };
        auto shape = [&]() -> Shape {
            const int kind = pick(3);
            const bool outside = kind != 0 && pick(4) == 0;
            std::ostringstream name;
            if (kind == 0) {
                const std::array<double, 4> s{centre(0, 16), centre(0, 8), centre(0, 8), size(0.5, 6)};
                name << "sphere(" << s[0] << "," << s[1] << "," << s[2] << "," << s[3] << ")";
                return {[s](bool d) { selectPointsByVolume(s.data(), 4, d, false); },
                        [s](const glm::dvec3& p) {
                            const glm::dvec3 v = p - glm::dvec3(s[0], s[1], s[2]);
                            return glm::dot(v, v) <= s[3] * s[3];
                        },
                        name.str()};
            }
            if (kind == 1) {
                const auto b =
                    axisBox({centre(0, 16), centre(0, 8), centre(0, 8)}, {size(0.5, 6), size(0.5, 4), size(0.5, 4)});
                name << "box(" << b[0] << "," << b[1] << "," << b[2] << " half " << b[6] << "," << b[10] << ","
                     << b[14] << (outside ? " outside" : "") << ")";
                return {[b, outside](bool d) { selectPointsByVolume(b.data(), 15, d, outside); },
                        [b, outside](const glm::dvec3& p) { return SelectionProbe::inBox(b, p) != outside; },
                        name.str()};
            }
            std::vector<int> xy;
            name << "lasso(";
            for (int v = 0; v < 3 + pick(3); ++v) {
                xy.push_back(pick(400));
                xy.push_back(pick(400));
                name << xy[xy.size() - 2] << " " << xy.back() << ";";
            }
            name << (outside ? " outside" : "") << ")";
            const auto polygon =
                std::make_shared<PolygonSelection>(viewProjection, viewport, xy.data(), int(xy.size() / 2));
            return {[=](bool d) {
                        selectPointsByScreen(camera.view, camera.projection, viewport, xy.data(), int(xy.size() / 2), d,
                                             outside);
                    },
                    [polygon, outside](const glm::dvec3& p) { return polygon->contains(p.x, p.y, p.z) != outside; },
                    name.str()};
        };

        for (int step = 0; step < STEPS; ++step) {
            const int what = pick(100);
            // Edits are recorded (as a host brackets them) two times in three.
            const bool recording = pick(3) != 0;
            int type = -1;
            std::function<void()> call;
            std::function<void()> expect;
            std::string name;
            if (what < 30) {
                Shape s = shape();
                const bool deselect = pick(4) == 0;
                type = 0;
                name = (deselect ? "deselect " : "select ") + s.name;
                call = [s, deselect] { s.call(deselect); };
                expect = [&model, s, deselect] { model.select(s.inside, deselect); };
            } else if (what < 36) {
                type = 0, name = "select all", call = [] { selectAllPoints(); }, expect = [&] { model.selectAll(); };
            } else if (what < 41) {
                type = 0, name = "invert", call = [] { invertSelectedPoints(); }, expect = [&] { model.invert(); };
            } else if (what < 44) {
                type = 0, name = "clear", call = [] { clearSelectedPoints(); }, expect = [&] { model.clear(); };
            } else if (what < 54) {
                type = 1, name = "delete", call = [] { deleteSelectedPoints(); };
                expect = [&] { model.deleteSelected(); };
            } else if (what < 59) {
                type = 1, name = "restore", call = [this] { restorePointCloud(id); }, expect = [&] { model.restore(); };
            } else if (what < 65) {
                const unsigned char value = static_cast<unsigned char>(pick(20));
                type = 2, name = "class " + std::to_string(value);
                call = [value] { setLasValueOnSelectedPoints(value); };
                expect = [&model, value] { model.classify(value); };
            } else if (what < 73) {
                Shape s = shape();
                const std::array<unsigned char, 3> rgb{static_cast<unsigned char>(25 * pick(11)),
                                                       static_cast<unsigned char>(25 * pick(11)),
                                                       static_cast<unsigned char>(25 * pick(11))};
                type = 2;
                name = "paint " + std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]) +
                       " " + s.name;
                call = [s, rgb] {
                    activateColourProcess(rgb.data(), 100, 100);
                    s.call(false);
                };
                expect = [&model, s, rgb] { model.paint(s.inside, rgb.data()); };
            } else if (what < 86) {
                name = "undo", call = [] { waitedQuietly(undo); };
                expect = [&] { model.undo(); };
            } else if (what < 96) {
                name = "redo", call = [] { waitedQuietly(redo); };
                expect = [&] { model.redo(); };
            } else if (what < 98) {
                name = "clear history", call = [] { clearHistory(); }, expect = [&] { model.historyCleared(); };
            } else {
                name = "close and reopen";
                call = [this] {
                    testing::internal::CaptureStdout();
                    closePointCloud(id);
                    testing::internal::GetCapturedStdout();
                    id = loadQuietly(*file);
                };
                expect = [&] { model.closed(); };
            }
            const bool recorded = recording && type >= 0;
            log.push_back(std::to_string(step) + ": " + name + (recorded ? " (recorded)" : ""));
            const Points before = model.points;
            if (recorded) {
                const size_t held = pointIdsHeld();
                startHistoryRecording(folder.widePath().c_str(), type);
                // No step left names points by id (selection steps name
                // live points by position): a recording starts with none.
                if (!stepsNamePoints()) {
                    ASSERT_EQ(pointIdsHeld(), 0u) << "point ids kept at step " << step << ":\n" << sequence();
                    idsDropped += held > 0;
                }
            }
            call();
            expect();
            if (recorded) {
                // The model takes from the engine which nodes the step
                // recorded; what they hold is its own.
                if (stopHistoryRecording()) model.recorded(type, recordedNodes(), before);
            }
            ASSERT_EQ(id, 0);
            const std::vector<std::string> wrong = differences(model);
            if (!wrong.empty()) {
                std::ostringstream out;
                out << wrong.size() << " points differ after step " << step << ". Sequence:\n" << sequence();
                out << "First differences:\n";
                for (size_t i = 0; i < wrong.size() && i < 10; ++i) out << "  " << wrong[i] << "\n";
                FAIL() << out.str();
            }
        }
        // The session let ids go while the cloud stayed open, and went on exact.
        if (version == 17) EXPECT_GT(idsDropped, 0);
        clearHistory();
        resetQuietly();
    }
}

}  // namespace
