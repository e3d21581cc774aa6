// A streamed cloud through a real loopback server: a box selection reaches
// it (point by point, reading nodes over the network), a sphere or a lasso
// never does.
#include <gtest/gtest.h>

#include <memory>

#include "FerroxEngine.h"
#include "support/LoadFixtures.h"
#include "support/SelectionProbe.h"
#include "support/StreamingFixture.h"

namespace {

class SelectionStreamed : public testing::TestWithParam<int> {
protected:
    void TearDown() override {
        testing::internal::CaptureStdout();
        reset();  // before the server stops: it waits for open connections
        testing::internal::GetCapturedStdout();
        fixture.reset();
    }
    std::unique_ptr<StreamingFixture> fixture;
};

TEST_P(SelectionStreamed, BoxReachesItSphereAndLassoDoNot) {
    fixture = std::make_unique<StreamingFixture>(GetParam(), 3, 40);
    testing::internal::CaptureStdout();
    const int id = loadPointCloudNetwork(fixture->url().c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(id, 0);

    const double side = StreamingFixture::SIDE;
    const double sphere[4] = {side / 2, side / 2, side / 2, side};
    selectPointsByVolume(sphere, 4, false, false);
    const auto camera = LoadFixtures::lookAt(glm::dvec3(side / 2, -side * 1.5, side / 2), glm::dvec3(side / 2));
    const int viewport[4] = {0, 0, 100, 100};
    const int lasso[6] = {-50, -50, 200, -50, 50, 200};
    selectPointsByScreen(camera.view, camera.projection, viewport, lasso, 3, false, false);
    EXPECT_EQ(getSelectedPointsCount(), 0);

    // A box through the middle: nodes are examined point by point.
    const auto box = SelectionProbe::box(glm::dvec3(side * 0.4, side / 2, side / 2),
                                         {glm::dvec3(1, 0, 0), glm::dvec3(0, 1, 0), glm::dvec3(0, 0, 1)},
                                         glm::dvec3(side * 0.2, side, side));
    selectPointsByVolume(box.data(), 15, false, false);
    const auto wrong =
        SelectionProbe::mismatches(id, [&](const ProbedPoint& p) { return SelectionProbe::inBox(box, p.world); });
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " points wrong";
    const long long selected = getSelectedPointsCount();
    EXPECT_GT(selected, 0);
    EXPECT_LT(selected, getPointCount(id));
}

INSTANTIATE_TEST_SUITE_P(Versions, SelectionStreamed, testing::Values(17, 18));

}  // namespace
