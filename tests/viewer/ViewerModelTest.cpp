/*
 * Tests of ViewerModel that drive it through its public calls and check what a FakeEngine records:
 * the ordered call names, and the camera, render-camera, clip-box, properties and position
 * records. The fixture base supplies model, fakeEngine, W and H. Assigning a fresh FakeEngine
 * wipes the record, so each check sees only the calls made after that point. DrawEngineFrame is
 * the one place where camera, render-camera and clip-box reports go out. Property setters and
 * slider moves send a properties call at once.
 */
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "ViewerTestBase.h"
#include "ViewerModel.h"

using ::testing::ElementsAre;

namespace {

// Fixture that adds a helper for starting a test with a cloud already open and an empty call
// record.
class ViewerModelTest : public ViewerTestBase {
protected:
    // Opens a cloud with the given box and forgets the calls of the open.
    void OpenCloud(const std::array<double, 6>& box) {
        // The box must be in place before the open, because the open reads it to set the camera
        // radius.
        fakeEngine.box = box;
        model.OpenLocalFile("/clouds/site.ktr");
        // Wiping the engine discards the open's calls, and with them the box. The box is set again
        // because a later frame asks the engine for it with getBoundingBox.
        fakeEngine = FakeEngine{};
        fakeEngine.box = box;
    }
};
}  // namespace

TEST_F(ViewerModelTest, FrameWithoutCloudReportsTheCameraAndRenders) {
    ASSERT_TRUE(model.DrawEngineFrame(W, H));
    // A frame sends exactly three calls, in this order: the camera, then the render camera, then
    // the render itself.
    EXPECT_THAT(fakeEngine.calls, ElementsAre("setCamera 0", "setRenderCamera 0", "render"));
    const FakeEngine::CameraCall& camera = fakeEngine.cameras[0];
    EXPECT_EQ(camera.viewSize, W);
    EXPECT_FALSE(camera.waitForCache);
    EXPECT_EQ(camera.fov, 60.0);
    // No cloud: the far plane is ten eye distances (radius 10).
    EXPECT_NEAR(model.getFarPlane(), 100.0, 1e-4);

    const glm::vec3 eye = model.camera().getEye();
    EXPECT_NEAR(camera.eye[0], eye.x, 1e-6);
    const FakeEngine::RenderCameraCall& render = fakeEngine.renderCameras[0];
    EXPECT_THAT(render.onscreen, ElementsAre(0, 0, W, H));
    EXPECT_THAT(render.offscreen, ElementsAre(0, 0, W, H));
    EXPECT_EQ(render.lightState, 0);
    // The light shines from the eye towards the target.
    EXPECT_NEAR(render.lightDirection[0], -eye.x, 1e-5);
    EXPECT_NEAR(render.lightDirection[2], -eye.z, 1e-5);
    EXPECT_EQ(render.view, camera.view);
}

TEST_F(ViewerModelTest, ProjectionTakesTheFieldOfViewAsHorizontal) {
    model.DrawEngineFrame(W, H);
    const std::array<double, 16>& p = fakeEngine.cameras[0].projection;
    // f is cot(30°), about 1.732. It is half of the 60 degree field of view, used as the
    // horizontal factor p[0].
    const double f = 1.0 / std::tan(30.0 * M_PI / 180.0);
    const double n = 0.1, far = model.getFarPlane();
    EXPECT_NEAR(p[0], f, 1e-6);
    // With the angle horizontal, the vertical factor p[5] is f scaled up by the aspect W/H.
    EXPECT_NEAR(p[5], f * W / H, 1e-6);
    EXPECT_NEAR(p[10], -(far + n) / (far - n), 1e-9);
    // The projection is read column-major, so index 11 is the -1 that copies -z into w.
    EXPECT_EQ(p[11], -1.0);
    EXPECT_NEAR(p[14], -2.0 * far * n / (far - n), 1e-9);
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15}) EXPECT_EQ(p[i], 0.0) << i;
    // A vertical 60 degrees would give x the smaller factor.
    const glm::dmat4 vertical = glm::perspective(glm::radians(60.0), double(W) / H, n, far);
    // glm::perspective treats the angle as vertical, so its [0][0] is f divided by W/H. The gap
    // stays above 0.1 only while W and H differ enough.
    EXPECT_GT(std::abs(p[0] - vertical[0][0]), 0.1);
}

TEST_F(ViewerModelTest, FarPlaneGrowsWithTheCloudsSize) {
    OpenCloud({0, 0, 0, 3, 3, 3});
    model.DrawEngineFrame(W, H);
    // The frame reads the cloud's box before it reports any camera, so the far plane follows the
    // current cloud.
    EXPECT_EQ(fakeEngine.calls[0], "getBoundingBox");
    // S = 9: radius 6, far = (6 + 2 x 3) x 10.
    EXPECT_NEAR(model.getFarPlane(), 120.0, 1e-4);
}

TEST_F(ViewerModelTest, ASettingsChangeReportsTheCameraNarrowerFirstThenOnce) {
    const std::vector<std::pair<std::string, std::function<void(ViewerModel&)>>> changes = {
        {"render mode", [](ViewerModel& m) { m.SetRenderMode(2); }},
        {"filling", [](ViewerModel& m) { m.SetFilling(true); }},
        {"lighting", [](ViewerModel& m) { m.SetLighting(true); }},
        {"x-ray", [](ViewerModel& m) { m.SetXRay(true); }},
        {"clip box", [](ViewerModel& m) { m.SetClipBox(true); }},
        {"slider", [](ViewerModel& m) { m.ApplySlider(1, 0.5f, 10.0f); }},
    };
    for (const auto& change : changes) {
        // This settles any earlier change first, so the wiped record below holds only the change
        // under test.
        model.DrawEngineFrame(W, H);
        fakeEngine = FakeEngine{};
        change.second(model);
        model.DrawEngineFrame(W, H);
        // viewSizes accumulates across frames. The first frame after a change reports a view 10
        // narrower and then the real width.
        EXPECT_THAT(fakeEngine.viewSizes(), ElementsAre(W - 10, W)) << change.first;
        model.DrawEngineFrame(W, H);
        // The following frame reports the real width only once: the change counts just once.
        EXPECT_THAT(fakeEngine.viewSizes(), ElementsAre(W - 10, W, W)) << change.first;
    }
}

TEST_F(ViewerModelTest, SettingsThatTheEngineDoesNotHoldSendNothing) {
    model.DrawEngineFrame(W, H);
    fakeEngine = FakeEngine{};
    model.SetSuperSample(true);
    model.SetGridShown(false);
    model.SetClipHalfSize(0, 4.0f);
    // These three setters reach the engine only through later frames, never at once.
    EXPECT_TRUE(fakeEngine.calls.empty());
    model.DrawEngineFrame(W, H);
    // These changes cause no narrower view report, unlike the render-affecting ones.
    EXPECT_THAT(fakeEngine.viewSizes(), ElementsAre(W));
    // Super sampling doubles the offscreen target only.
    EXPECT_THAT(fakeEngine.renderCameras[0].offscreen, ElementsAre(0, 0, 2 * W, 2 * H));
    EXPECT_THAT(fakeEngine.renderCameras[0].onscreen, ElementsAre(0, 0, W, H));
    model.SetSuperSample(false);
    model.DrawEngineFrame(W, H);
    EXPECT_THAT(fakeEngine.renderCameras[1].offscreen, ElementsAre(0, 0, W, H));
}

TEST_F(ViewerModelTest, NarrowWindowNeverReportsANegativeViewSize) {
    model.SetRenderMode(1);
    model.DrawEngineFrame(4, 4);
    // A width of 4 minus the 10 of the narrower report would be -6; it is clamped to 1.
    EXPECT_THAT(fakeEngine.viewSizes(), ElementsAre(1, 4));
}

TEST_F(ViewerModelTest, ZeroSizedWindowReportsNoCamera) {
    model.SetFilling(true);
    // This drops the properties call SetFilling sent, so the check below sees only what the
    // empty-window frames send.
    fakeEngine = FakeEngine{};
    for (const auto& size : {std::make_pair(0, 0), std::make_pair(W, 0), std::make_pair(0, H)}) {
        // Any zero dimension makes the frame return false before any engine call.
        EXPECT_FALSE(model.DrawEngineFrame(size.first, size.second));
    }
    EXPECT_TRUE(fakeEngine.calls.empty());
    // The pending change still reaches the engine with the next real frame.
    model.DrawEngineFrame(W, H);
    EXPECT_THAT(fakeEngine.viewSizes(), ElementsAre(W - 10, W));
}

TEST_F(ViewerModelTest, ClipBoxRecordFollowsCentreAndSizeBoxes) {
    model.SetClipBox(true);
    model.clipCentre = glm::vec3(1, 2, 3);
    model.DrawEngineFrame(W, H);
    ASSERT_EQ(fakeEngine.clipBoxes.size(), 1u);
    // The pending clip-box change adds the doubled setCamera. activateClipBox follows the render
    // camera and comes before render.
    EXPECT_THAT(fakeEngine.calls, ElementsAre("setCamera 0", "setCamera 0", "setRenderCamera 0", "activateClipBox",
                                              "render"));
    const std::array<double, 36>& r = fakeEngine.clipBoxes[0].planes;
    // Six planes of six values each. With centre (1,2,3) and the default half size 10, the +x
    // plane has point (11,0,0) and the -x plane has point (-9,0,0), and likewise for y and z.
    const std::array<double, 36> expected = {
        1, 0, 0, 11, 0, 0,  0, 1, 0, 0, 12, 0,  0, 0, 1, 0, 0, 13,
        -1, 0, 0, -9, 0, 0, 0, -1, 0, 0, -8, 0, 0, 0, -1, 0, 0, -7};
    EXPECT_EQ(r, expected);
    EXPECT_THAT(fakeEngine.clipBoxes[0].rgba, ElementsAre(255.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(fakeEngine.clipBoxes[0].mode, 2);

    // "Size Y:" 2.5 makes the box 5 wide in y from the next frame on.
    model.SetClipHalfSize(1, 2.5f);
    model.clipMoveMode = true;
    model.DrawEngineFrame(W, H);
    const FakeEngine::ClipBoxCall& moved = fakeEngine.clipBoxes[1];
    // Row 1 holds the +y plane and its point's y sits at offset 4: 2 + 2.5 = 4.5. Row 4 holds the
    // -y plane: 2 - 2.5 = -0.5.
    EXPECT_EQ(moved.planes[6 + 4], 4.5);
    EXPECT_EQ(moved.planes[24 + 4], -0.5);
    // Move mode turns the alpha from 0 to 50 and the mode from 2 to 1.
    EXPECT_THAT(moved.rgba, ElementsAre(255.0f, 0.0f, 0.0f, 50.0f));
    EXPECT_EQ(moved.mode, 1);

    model.SetClipBox(false);
    model.DrawEngineFrame(W, H);
    // A disabled clip box sends no clip-box record on the next frame.
    EXPECT_EQ(fakeEngine.clipBoxes.size(), 2u);
}

TEST_F(ViewerModelTest, SlidersClampAtOneAndShowWholeNumbers) {
    struct Case {
        int id;
        float position, scale;
        std::string text;
        int quality;
        float pointSize, pointRatio;
    };
    // Each value is position × scale, clamped to at least 1 and shown truncated. For example, 0.05
    // × 10 = 0.5 becomes 1, 0.37 × 10 = 3.7 shows as "3", 0.999 × 200 = 199.8 becomes 199, and 0
    // becomes 1.
    const Case cases[] = {
        {1, 0.05f, 10.0f, "1", 100, 1.0f, 5.0f},
        {1, 0.37f, 10.0f, "3", 100, 0.37f * 10.0f, 5.0f},
        {0, 0.5f, 200.0f, "100", 100, 2.0f, 5.0f},
        {0, 0.999f, 200.0f, "199", 199, 2.0f, 5.0f},
        {0, 0.0f, 200.0f, "1", 1, 2.0f, 5.0f},
        {2, 1.0f, 10.0f, "10", 100, 2.0f, 10.0f},
    };
    for (const Case& c : cases) {
        // A fresh model per case keeps the untouched fields at their defaults of 100, 2 and 5.
        ViewerModel fresh;
        fakeEngine = FakeEngine{};
        EXPECT_EQ(fresh.ApplySlider(c.id, c.position, c.scale), c.text);
        ASSERT_EQ(fakeEngine.properties.size(), 1u);
        const FakeEngine::PropertiesCall& sent = fakeEngine.properties[0];
        EXPECT_EQ(sent.detail, c.quality) << c.id << " " << c.position;
        EXPECT_FLOAT_EQ(sent.pointSize, c.pointSize) << c.id << " " << c.position;
        EXPECT_FLOAT_EQ(sent.pointRatioFactor, c.pointRatio) << c.id << " " << c.position;
    }
}

TEST_F(ViewerModelTest, FirstOpenSendsTheInitialSettings) {
    fakeEngine.loadResult = 0;
    fakeEngine.pointCount = 7;
    fakeEngine.box = {0, 0, 0, 3, 3, 3};
    const ViewerModel::OpenResult result = model.OpenLocalFile("/data/scans/site.ktr");
    EXPECT_THAT(fakeEngine.loadedPaths, ElementsAre(L"/data/scans/site.ktr"));
    // No cloud was open yet, so nothing is closed.
    EXPECT_TRUE(fakeEngine.closedIds.empty());
    ASSERT_EQ(fakeEngine.properties.size(), 1u);
    const FakeEngine::PropertiesCall& p = fakeEngine.properties[0];
    EXPECT_EQ(p.id, 0);
    EXPECT_EQ(p.detail, 100);
    EXPECT_EQ(p.rgb, 0);
    EXPECT_FALSE(p.smoothing);
    EXPECT_FALSE(p.useLasColours);
    EXPECT_FALSE(p.ignoreClipBox);
    EXPECT_EQ(p.pointSize, 2.0f);
    EXPECT_EQ(p.pointRatioFactor, 5.0f);
    EXPECT_EQ(p.opacity, 100.0f);
    for (float zero : {p.red, p.green, p.blue, p.brightness, p.contrast, p.resolution}) EXPECT_EQ(zero, 0.0f);
    EXPECT_EQ(p.range, 100.0f);
    EXPECT_EQ(p.strength, 5.0f);

    EXPECT_EQ(result.fileName, "site.ktr");
    EXPECT_TRUE(result.loaded);
    // The count text is the engine's point count followed by a newline.
    EXPECT_EQ(result.countText, "7\n");
    EXPECT_EQ(model.cloudId, 0);
    // A successful open resets the camera, which sends one position matrix.
    EXPECT_EQ(fakeEngine.positions.size(), 1u);
    // The box sides are 3, 3 and 3, summing to 9; two thirds of 9 gives the radius 6.
    EXPECT_FLOAT_EQ(model.camera().getRadius(), 6.0f);

    // The next open closes this cloud first.
    fakeEngine.loadResult = 1;
    model.OpenLocalFile("other.ktr");
    EXPECT_THAT(fakeEngine.closedIds, ElementsAre(0));
    EXPECT_EQ(model.cloudId, 1);
}

TEST_F(ViewerModelTest, OnlyLowerCaseKtrLoads) {
    fakeEngine.loadResult = 3;
    fakeEngine.pointCount = 7;
    EXPECT_EQ(model.OpenLocalFile("/d/a.ktr").countText, "7\n");
    fakeEngine = FakeEngine{};
    fakeEngine.pointCount = 7;
    const ViewerModel::OpenResult result = model.OpenLocalFile("C:\\scans\\scan.KTR");
    // The old cloud is closed even though the new name is refused.
    EXPECT_THAT(fakeEngine.closedIds, ElementsAre(3));
    EXPECT_TRUE(fakeEngine.loadedPaths.empty());
    EXPECT_FALSE(result.loaded);
    EXPECT_EQ(result.fileName, "scan.KTR");
    // The old cloud is closed: its count must not stand beside the new name.
    EXPECT_EQ(result.countText, "0\n");
    EXPECT_EQ(model.cloudId, -1);
    // With no cloud, the radius falls back to the default 10.
    EXPECT_FLOAT_EQ(model.camera().getRadius(), 10.0f);
    // A dot in a folder name is no extension.
    model.OpenLocalFile("/data.ktr/scan");
    EXPECT_TRUE(fakeEngine.loadedPaths.empty());
}

TEST_F(ViewerModelTest, FailedOpenLeavesNoCloud) {
    fakeEngine.loadResult = -1;
    const ViewerModel::OpenResult result = model.OpenLocalFile("/d/broken.ktr");
    // loaded reports that the load was attempted. The engine's -1 result leaves no cloud, no
    // position and the default radius.
    EXPECT_TRUE(result.loaded);
    EXPECT_EQ(result.cloudId, -1);
    EXPECT_EQ(result.countText, "0\n");
    EXPECT_EQ(model.cloudId, -1);
    EXPECT_TRUE(fakeEngine.positions.empty());
    EXPECT_FLOAT_EQ(model.camera().getRadius(), 10.0f);
}

TEST_F(ViewerModelTest, ResetMovesTheCentreToTheOriginAndTurnsFarCloudsUp) {
    struct Case {
        glm::dvec3 centre;
        bool turned;
    };
    // The turning threshold lies between about 5.83e6 and 6.40e6 from the origin; below it, only
    // the translation applies.
    const Case cases[] = {
        {{4e6, 3e6, 3e6}, false},  // about 5.83e6 from the origin
        {{4e6, 3e6, 4e6}, true},   // about 6.40e6
        {{0, 0, 7e6}, false},      // on +Z: nothing to turn
        {{0, 0, -7e6}, true},      // on -Z: a half turn
        {{-7e6, 0, 0}, true},
    };
    for (const Case& c : cases) {
        fakeEngine = FakeEngine{};
        fakeEngine.box = {c.centre.x - 1, c.centre.y - 2, c.centre.z - 3, c.centre.x + 1, c.centre.y + 2,
                          c.centre.z + 3};
        // Setting cloudId directly makes ResetCamera read the box without going through an open.
        model.cloudId = 0;
        model.ResetCamera();
        ASSERT_EQ(fakeEngine.positions.size(), 1u);
        const glm::dmat4 m = glm::make_mat4(fakeEngine.positions[0].data());
        for (int i = 0; i < 16; ++i) ASSERT_TRUE(std::isfinite(fakeEngine.positions[0][i]));
        const glm::dvec4 centre = m * glm::dvec4(c.centre, 1.0);
        EXPECT_NEAR(glm::length(glm::dvec3(centre)), 0.0, 1e-6);
        // Where the direction from the origin to the centre ends up.
        const glm::dvec4 beyond = m * glm::dvec4(2.0 * c.centre, 1.0);
        const glm::dvec3 expected =
            c.turned ? glm::dvec3(0, 0, glm::length(c.centre)) : c.centre;
        EXPECT_NEAR(glm::distance(glm::dvec3(beyond), expected), 0.0, 1e-6 * glm::length(c.centre))
            << c.centre.x << " " << c.centre.y << " " << c.centre.z;
        // Sides 2, 4, 6: radius 2/3 of 12.
        EXPECT_FLOAT_EQ(model.camera().getRadius(), 8.0f);
    }
}

TEST_F(ViewerModelTest, ResetRadiusFollowsTheBox) {
    struct Case {
        std::array<double, 6> box;
        float radius;
    };
    const double nan = std::nan("");
    // A box with no extent, or with a NaN corner, falls back to radius 10 and still leaves a
    // finite eye.
    for (const Case& c : {Case{{0, 0, 0, 3, 3, 3}, 6.0f}, Case{{5, 5, 5, 5, 5, 5}, 10.0f},
                          Case{{0, 0, 0, 0, 0, 0}, 10.0f}, Case{{0, 0, nan, 3, 3, 3}, 10.0f}}) {
        fakeEngine = FakeEngine{};
        fakeEngine.box = c.box;
        model.cloudId = 2;
        model.ResetCamera();
        EXPECT_FLOAT_EQ(model.camera().getRadius(), c.radius);
        EXPECT_TRUE(std::isfinite(model.camera().getEye().x));
    }
    model.cloudId = -1;
    fakeEngine = FakeEngine{};
    model.ResetCamera();
    // With no cloud, ResetCamera makes no engine call.
    EXPECT_TRUE(fakeEngine.calls.empty());
    EXPECT_FLOAT_EQ(model.camera().getRadius(), 10.0f);
}

TEST_F(ViewerModelTest, RenderSwitchesReachTheEngine) {
    model.SetXRay(true);
    model.SetLighting(true);
    model.SetFilling(true);
    model.SetRenderMode(2);
    // Each of the four setters sends one properties call at once: x-ray first, filling third,
    // render mode fourth.
    ASSERT_EQ(fakeEngine.properties.size(), 4u);
    EXPECT_EQ(fakeEngine.properties[0].opacity, 0.0f);
    EXPECT_TRUE(fakeEngine.properties[2].smoothing);
    EXPECT_EQ(fakeEngine.properties[3].rgb, 2);
    model.SetXRay(false);
    EXPECT_EQ(fakeEngine.properties[4].opacity, 100.0f);
    // Without a cloud the settings go to id -1, which the engine ignores.
    EXPECT_EQ(fakeEngine.properties[4].id, -1);
    model.DrawEngineFrame(W, H);
    // Lighting reaches the engine as light state 1 in the render camera.
    EXPECT_EQ(fakeEngine.renderCameras[0].lightState, 1);
}

TEST_F(ViewerModelTest, CommittingTheMaskKeepsTheStoredPassword) {
    model.CommitPassword("s3cret");
    EXPECT_EQ(model.password, "s3cret");
    EXPECT_TRUE(model.credentialsChanged);
    model.credentialsChanged = false;
    // Committing the mask string leaves the stored password as it was and does not flag the
    // credentials as changed.
    model.CommitPassword(ViewerModel::kPasswordMask);
    EXPECT_EQ(model.password, "s3cret");
    EXPECT_FALSE(model.credentialsChanged);
    model.CommitUserName("ann");
    EXPECT_EQ(model.userName, "ann");
    EXPECT_TRUE(model.credentialsChanged);
}
