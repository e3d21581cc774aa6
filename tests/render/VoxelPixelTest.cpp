// Voxel models drawn through the whole engine (a hand-made model file, load,
// camera job, instances, render) and read back as pixels.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "support/KxmFixtureWriter.h"
#include "support/KxmModelInScene.h"
#include "support/LoadFixtures.h"
#include "support/RenderScene.h"

namespace {

constexpr int CENTRE = RenderScene::SIZE / 2;
const std::array<int, 3> EMPTY = {0, 0, 0};

// Halved on x at 0: a red cube at x -2..0 and a green one at 0..2, 2 deep,
// between z = zNear - 2 and zNear.
KxmFixtureWriter redAndGreen(double zNear) {
    KxmFixtureWriter w = KxmModelInScene::writerWithBox({-2, -1, zNear - 2, 2, 1, zNear});
    w.addNode(true, true);
    w.addLeaf({255, 0, 0x0F});
    w.addLeaf({0, 255, 0x0F});
    return w;
}

class VoxelPixelTest : public testing::Test {
protected:
    void SetUp() override {
        if (!RenderFixture::context()) GTEST_SKIP() << "no surfaceless EGL";
    }
};

TEST_F(VoxelPixelTest, TwoColouredVoxelsDrawInTheirColours) {
    RenderScene scene;
    KxmModelInScene model(redAndGreen(-9));  // front faces at z = -9
    ASSERT_GE(model.id(), 0);
    scene.updateCamera();
    const RenderScene::Frame frame = scene.draw();
    ASSERT_TRUE(frame.ppm.ok);
    const auto left = frame.ppmAt(CENTRE - 6, CENTRE), right = frame.ppmAt(CENTRE + 6, CENTRE);
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[1], 40);
    EXPECT_LT(right[0], 40);
    EXPECT_GT(right[1], 200);
    EXPECT_EQ(frame.ppmAt(2, 2), EMPTY);  // beyond the cubes
    const auto host = frame.hostAt(CENTRE - 6, CENTRE);
    EXPECT_GT(host[0], 200);
}

TEST_F(VoxelPixelTest, BackFacesAreCulled) {
    RenderScene scene;
    // One voxel around the eye: every face it shows the camera is a back face.
    KxmFixtureWriter w = KxmModelInScene::writerWithBox({-1, -1, -1, 1, 1, 1});
    w.addLeaf();
    KxmModelInScene model(w);
    ASSERT_GE(model.id(), 0);
    scene.updateCamera();
    const RenderScene::Frame frame = scene.draw();
    ASSERT_TRUE(frame.ppm.ok);
    EXPECT_EQ(frame.ppmAt(CENTRE, CENTRE), EMPTY);
    EXPECT_EQ(frame.ppmAt(5, 60), EMPTY);
}

TEST_F(VoxelPixelTest, AModelBehindTheCameraDrawsNothing) {
    RenderScene scene;
    KxmModelInScene model(redAndGreen(11));
    ASSERT_GE(model.id(), 0);
    scene.updateCamera();
    const RenderScene::Frame frame = scene.draw();
    ASSERT_TRUE(frame.ppm.ok);
    for (int x = 0; x < RenderScene::SIZE; x += 7)
        for (int y = 0; y < RenderScene::SIZE; y += 7) EXPECT_EQ(frame.ppmAt(x, y), EMPTY) << x << "," << y;
}

TEST_F(VoxelPixelTest, RenderingForWindowsOutsideZeroToSevenDrawsNothing) {
    RenderScene scene;
    KxmModelInScene model(redAndGreen(-9));
    ASSERT_GE(model.id(), 0);
    scene.updateCamera();
    const int viewport[4] = {0, 0, RenderScene::SIZE, RenderScene::SIZE};
    const float light[3] = {0, 0, -1};
    for (int window : {-1, 9}) {
        setCamera(window, scene.view(), scene.projection(), std::array<double, 3>{0, 0, 0}.data(), 64, true, 60);
        setRenderCamera(window, scene.view(), scene.projection(), viewport, viewport, 0, light);
        render();
    }
    // Window 0 still draws as before.
    EXPECT_GT(scene.draw().ppmAt(CENTRE - 6, CENTRE)[0], 200);
}

}  // namespace
