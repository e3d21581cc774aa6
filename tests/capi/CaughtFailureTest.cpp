// Failures inside the C functions of selection, editing and analysis: each
// call whose work throws prints one line on standard error naming the call
// and the reason, and returns nothing that looks like a result. The failure
// comes from a root node whose every operation throws, put in place of a
// loaded cloud's root for the test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "capi/OneCloudTest.h"
#include "tree/KTR.h"
#include "tree/KTRNode.h"

namespace {

// Every selection, editing and analysis override throws std::runtime_error("node broke"), so each
// C call that reaches the root fails with the same reason, and the expected stderr line ends with
// that text.
class ThrowingNode : public KTRNode {
public:
    [[noreturn]] static void fail() { throw std::runtime_error("node broke"); }
    void selectPointsBySphere(glm::dvec3&, double&, bool&, ClipBox&, Match&, Classifications&,
                              PointEditor&) override {
        fail();
    }
    void selectPointsBySphere2(glm::dvec3&, double&, ClipBox&, std::vector<double>&) override { fail(); }
    void selectAllPoints() override { fail(); }
    void clearSelectedPoints() override { fail(); }
    void invertSelectedPoints() override { fail(); }
    void getSelectedPointsCount(long long*) override { fail(); }
    void getSelectedPoints(double*, char*, long long, long long, long long*, long long*, unsigned char*) override {
        fail();
    }
    void deleteSelectedPoints(bool) override { fail(); }
    void restorePointCloud() override { fail(); }
    void setLasValueOnSelectedPoints(unsigned char&) override { fail(); }
    void classifyPointsByDistance(ClipBox&, double&) override { fail(); }
};

// Opens a one-node cloud, then works with that cloud's root slot replaced by the throwing node.
class CaughtFailure : public OneCloudTest {
protected:
    void SetUp() override {
        KtrFixtureWriter w = writerInTestBox();
        w.addNode(KtrFixtureWriter::SPLIT_X, {{0.5, 0.5, 0.5}});
        open(w, "failing.ktr");
        // The swap puts the throwing node into the cloud's root slot and parks the loaded root in
        // broken.
        std::swap(root(), broken);
    }
    void TearDown() override {
        // Swapping back before the base TearDown lets it close the cloud with the root it was
        // opened with, while broken again owns the throwing node.
        std::swap(root(), broken);
        OneCloudTest::TearDown();
    }
    // Returns the owning slot itself, not a copy, so std::swap replaces the cloud's root in place.
    std::unique_ptr<KTRInterface>& root() { return cloud().getKTR()->getRootNode(); }

    // Holds the throwing node until SetUp, the cloud's real root until TearDown, then the throwing
    // node again.
    std::unique_ptr<KTRInterface> broken = std::make_unique<ThrowingNode>();
};

TEST_F(CaughtFailure, EveryCallSaysWhatFailedAndWhyInOneLine) {
    const double sphere[4] = {10.5, 20.5, 30.5, 1.0};
    const double triangle[9] = {10, 20, 30, 12, 20, 30, 10, 24, 30};
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double xyz[3];
    char attributes[5];
    // The name is both the label of the case and the prefix of the line it must print.
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"selectPointsByVolume", [&] { selectPointsByVolume(sphere, 4, false, false); }},
        {"selectAllPoints", [] { selectAllPoints(); }},
        {"clearSelectedPoints", [] { clearSelectedPoints(); }},
        {"invertSelectedPoints", [] { invertSelectedPoints(); }},
        {"getSelectedPointsCount", [] { EXPECT_EQ(getSelectedPointsCount(), 0); }},
        {"getSelectedPoints", [&] { getSelectedPoints(xyz, attributes, 0, 1); }},
        {"deleteSelectedPoints", [] { deleteSelectedPoints(); }},
        {"restorePointCloud", [this] { restorePointCloud(id); }},
        {"setLasValueOnSelectedPoints", [] { setLasValueOnSelectedPoints(4); }},
        {"classifyPointsByDistance", [&] { classifyPointsByDistance(triangle, 1, identity, 0.5); }},
        {"selectPointsByTriangle", [&] { selectPointsByTriangle(triangle, nullptr, 5.0, 0.0); }},
    };
    // Stderr is captured around each call on its own, so a line printed by the wrong call, a
    // second line or no line fails that case.
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        c.call();
        // For example selectAllPoints must print exactly "selectAllPoints failed: node broke\n"
        // and nothing else.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.name) + " failed: node broke\n");
    }
}

}  // namespace
