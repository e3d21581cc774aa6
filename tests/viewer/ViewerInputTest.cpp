#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "ViewerTestBase.h"
#include "ViewerInput.h"
#include "ViewerModel.h"

using ::testing::ElementsAre;

namespace {
constexpr float kPi = 3.1415927f;

class ViewerInputTest : public ViewerTestBase {
protected:
    // A cloud is open and one frame was drawn; the engine calls so far are forgotten.
    void OpenAndDraw() {
        model.cloudId = 0;
        ASSERT_TRUE(model.DrawEngineFrame(W, H));
        fakeEngine = FakeEngine{};
    }

    // A left-button release at a window position and a time.
    bool ReleaseAt(int64_t time, int x, int y) {
        now = time;
        return input.MouseButton(glm::ivec2(x, y), ViewerInput::LEFT_BUTTON, false);
    }

    int64_t now = 0;
    glm::vec2 scale{1.0f, 1.0f};
    ViewerInput input{model, [this] { return now; }, [this] { return scale; }};
};

TEST_F(ViewerInputTest, DoubleClickNeedsTwoNearReleasesInTime) {
    struct Row {
        int64_t dt;
        int dx, dy;
        bool picks;
    };
    const Row rows[] = {{250, 5, 5, true},  {299, -9, 9, true},  {300, 0, 0, false},
                        {250, 10, 0, false}, {250, 0, -10, false}, {0, 0, 0, true}};
    for (const Row& row : rows) {
        ViewerInput fresh(model, [this] { return now; }, [this] { return scale; });
        OpenAndDraw();
        now = 5000;
        ASSERT_TRUE(fresh.MouseButton({400, 300}, ViewerInput::LEFT_BUTTON, false));
        now = 5000 + row.dt;
        ASSERT_TRUE(fresh.MouseButton({400 + row.dx, 300 + row.dy}, ViewerInput::LEFT_BUTTON, false));
        EXPECT_EQ(fakeEngine.picks.size(), row.picks ? 1u : 0u) << row.dt << " ms, " << row.dx << ", " << row.dy;
    }
}

TEST_F(ViewerInputTest, APickGlidesTheCameraToThePoint) {
    OpenAndDraw();
    fakeEngine.pickResult = 0;
    fakeEngine.pickedPoint = {3.0, 4.0, 5.0};
    ReleaseAt(1000, 400, 300);
    ReleaseAt(1100, 402, 301);
    ASSERT_EQ(fakeEngine.picks.size(), 1u);
    const FakeEngine::PickCall& pick = fakeEngine.picks[0];
    EXPECT_EQ(pick.point, (std::array<double, 4>{2147483647.0, 2147483647.0, 2147483647.0, 2147483647.0}));
    EXPECT_EQ(pick.view, model.getViewMatrix());
    EXPECT_EQ(pick.projection, model.getProjectionMatrix());
    EXPECT_THAT(pick.viewport, ElementsAre(0, 0, W, H));
    EXPECT_EQ(pick.x, 402);
    EXPECT_EQ(pick.y, 301);
    workerThread.WaitAll();
    const glm::vec3 target = model.camera().getViewPoint();
    EXPECT_NEAR(target.x, 3.0f, 1e-5f);
    EXPECT_NEAR(target.y, 4.0f, 1e-5f);
    EXPECT_NEAR(target.z, 5.0f, 1e-5f);

    // A third release right after counts against the second: a pick that
    // finds nothing changes nothing.
    fakeEngine.pickResult = -1;
    ReleaseAt(1200, 402, 301);
    workerThread.WaitAll();
    EXPECT_EQ(fakeEngine.picks.size(), 2u);
    EXPECT_NEAR(model.camera().getViewPoint().x, 3.0f, 1e-5f);
    EXPECT_FALSE(model.isViewChanged());
}

TEST_F(ViewerInputTest, FirstReleaseEverNeverPicks) {
    OpenAndDraw();
    // Even at time 0 of the clock.
    EXPECT_TRUE(ReleaseAt(0, 10, 10));
    EXPECT_TRUE(fakeEngine.picks.empty());
}

TEST_F(ViewerInputTest, WithoutACloudReleasesPickNothingAndAreForgotten) {
    ASSERT_TRUE(model.DrawEngineFrame(W, H));
    EXPECT_FALSE(ReleaseAt(1000, 10, 10));
    EXPECT_FALSE(ReleaseAt(1100, 10, 10));
    OpenAndDraw();
    // The releases without a cloud left no memory: this is the first one.
    EXPECT_TRUE(ReleaseAt(1200, 10, 10));
    EXPECT_TRUE(fakeEngine.picks.empty());
    // Other buttons and presses are not releases of the left button.
    EXPECT_FALSE(input.MouseButton({10, 10}, 1, false));
    EXPECT_FALSE(input.MouseButton({10, 10}, ViewerInput::LEFT_BUTTON, true));
    EXPECT_TRUE(fakeEngine.picks.empty());
}

TEST_F(ViewerInputTest, ContentScaleAndSuperSamplingScaleThePickPixel) {
    scale = {2.0f, 2.0f};
    model.SetSuperSample(true);
    OpenAndDraw();
    ReleaseAt(1000, 100, 50);
    ReleaseAt(1050, 100, 50);
    ASSERT_EQ(fakeEngine.picks.size(), 1u);
    EXPECT_EQ(fakeEngine.picks[0].x, 400);
    EXPECT_EQ(fakeEngine.picks[0].y, 200);
    EXPECT_THAT(fakeEngine.picks[0].viewport, ElementsAre(0, 0, 2 * W, 2 * H));
    // Truncated toward zero.
    scale = {1.5f, 1.25f};
    EXPECT_EQ(input.ConvertDPI({3, 3}), glm::ivec2(4, 3));
}

TEST_F(ViewerInputTest, ShiftWithTheClipBoxOnMovesTheClipBoxInsteadOfTheCamera) {
    OpenAndDraw();
    // Shift with the clip box off: no clip-move mode; its release still
    // marks the view changed.
    input.UnhandledKey(ViewerInput::KEY_LEFT_SHIFT, ViewerInput::PRESS);
    EXPECT_FALSE(model.clipMoveMode);
    EXPECT_FALSE(model.isViewChanged());
    input.UnhandledKey(ViewerInput::KEY_LEFT_SHIFT, ViewerInput::RELEASE);
    EXPECT_TRUE(model.isViewChanged());

    model.SetClipBox(true);
    ASSERT_TRUE(model.DrawEngineFrame(W, H));
    input.UnhandledKey(ViewerInput::KEY_RIGHT_SHIFT, ViewerInput::PRESS);
    EXPECT_TRUE(model.clipMoveMode);
    EXPECT_TRUE(model.isViewChanged());
    ASSERT_TRUE(model.DrawEngineFrame(W, H));

    fakeEngine.pickResult = 0;
    fakeEngine.pickedPoint = {7.0, -2.0, 1.5};
    const glm::vec3 targetBefore = model.camera().getViewPoint();
    ReleaseAt(1000, 500, 500);
    ReleaseAt(1010, 500, 500);
    workerThread.WaitAll();
    EXPECT_EQ(model.clipCentre, glm::vec3(7.0f, -2.0f, 1.5f));
    EXPECT_TRUE(model.isViewChanged());
    EXPECT_EQ(model.camera().getViewPoint(), targetBefore);
    // The next frame draws the box there, tinted, in mode 1.
    fakeEngine.clipBoxes.clear();
    ASSERT_TRUE(model.DrawEngineFrame(W, H));
    ASSERT_EQ(fakeEngine.clipBoxes.size(), 1u);
    EXPECT_EQ(fakeEngine.clipBoxes[0].mode, 1);
    EXPECT_EQ(fakeEngine.clipBoxes[0].planes[3], 17.0);  // centre x + half size 10

    input.UnhandledKey(ViewerInput::KEY_RIGHT_SHIFT, ViewerInput::RELEASE);
    EXPECT_FALSE(model.clipMoveMode);
}

TEST_F(ViewerInputTest, DragsOrbitAndPanByTheirShareOfTheView) {
    // Before the first frame there is no view size: motion is ignored.
    const float polar0 = model.camera().getPolarAngle();
    EXPECT_FALSE(input.MouseMotion({300, 0}, ViewerInput::MASK_LEFT));
    EXPECT_EQ(model.camera().getPolarAngle(), polar0);

    OpenAndDraw();
    const float azimuth0 = model.camera().getAzimuthAngle();
    // Left: a quarter of the width turns the heading by a quarter of pi;
    // a tenth of the height down raises the eye by a tenth of pi.
    EXPECT_TRUE(input.MouseMotion({W / 4, H / 10}, ViewerInput::MASK_LEFT));
    EXPECT_NEAR(model.camera().getPolarAngle(), polar0 - kPi / 4, 1e-5);
    EXPECT_NEAR(model.camera().getAzimuthAngle(), azimuth0 + kPi / 10, 1e-5);

    // Right: dragging right by the whole width moves the target one eye
    // distance to the left of the view; down by the height, one up.
    const glm::vec3 target0 = model.camera().getViewPoint();
    const glm::vec3 forward = model.camera().getNormalizedViewVector();
    const glm::vec3 side = glm::normalize(glm::cross(forward, glm::vec3(0, 0, 1)));
    const double e = model.getEyeDistance();
    EXPECT_TRUE(input.MouseMotion({W, H}, ViewerInput::MASK_RIGHT));
    const glm::vec3 moved = model.camera().getViewPoint() - target0;
    EXPECT_NEAR(glm::dot(moved, side), -e, 1e-3);
    EXPECT_NEAR(moved.z, e, 1e-3);

    // Both buttons, or none: nothing.
    const glm::vec3 target1 = model.camera().getViewPoint();
    EXPECT_FALSE(input.MouseMotion({50, 50}, ViewerInput::MASK_LEFT | ViewerInput::MASK_RIGHT));
    EXPECT_FALSE(input.MouseMotion({50, 50}, 0));
    EXPECT_EQ(model.camera().getViewPoint(), target1);
}

TEST_F(ViewerInputTest, WheelStepIsAtLeastATenth) {
    model.camera().reset(10.0f);
    EXPECT_TRUE(input.Scroll(1.0f));
    EXPECT_NEAR(model.camera().getRadius(), 9.5f, 1e-5);
    model.camera().reset(1.0f);
    input.Scroll(-2.0f);
    EXPECT_NEAR(model.camera().getRadius(), 1.2f, 1e-5);
}

TEST_F(ViewerInputTest, EnterAndTabMoveBetweenTheLoginFields) {
    using Step = ViewerInput::FieldStep;
    struct Row {
        int key, action;
        bool userName, password;
        Step step;
    };
    const Row rows[] = {
        {ViewerInput::KEY_ENTER, ViewerInput::PRESS, true, false, Step::ToPassword},
        {ViewerInput::KEY_TAB, ViewerInput::PRESS, true, false, Step::ToPassword},
        {ViewerInput::KEY_TAB, ViewerInput::PRESS, false, true, Step::LogIn},
        {ViewerInput::KEY_ENTER, ViewerInput::RELEASE, false, true, Step::None},
        {65, ViewerInput::PRESS, true, false, Step::None},
        {ViewerInput::KEY_ENTER, ViewerInput::PRESS, false, false, Step::None},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ViewerInput::FieldNavigation(row.key, row.action, row.userName, row.password), row.step)
            << row.key << " " << row.action;
}

}  // namespace
