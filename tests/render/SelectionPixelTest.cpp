// A real selection seen in real pixels: the selected point turns the
// selection colour in the next frame, hides with hide-selected, and comes
// back in its own colour when the selection is cleared.
#include <gtest/gtest.h>

#include <array>

#include "FerroxEngine.h"
#include "support/RenderScene.h"

namespace {

constexpr int CENTRE = RenderScene::SIZE / 2;
using RGB = std::array<int, 3>;

RGB centreOf(RenderScene& scene) {
    const RenderScene::Frame frame = scene.draw();
    EXPECT_TRUE(frame.ppm.ok);
    const auto host = frame.hostAt(CENTRE, CENTRE);
    return {host[0], host[1], host[2]};
}

void expectNear(const RGB& expected, const RGB& got, const char* when) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[size_t(c)], expected[size_t(c)], 1) << when << " channel " << c;
}

TEST(SelectionPixels, SelectedPointShowsGreenHidesAndComesBack) {
    if (!RenderFixture::context()) GTEST_SKIP() << "no surfaceless EGL";
    RenderScene scene;
    KtrFixtureWriter::Point p;
    p.x = p.y = p.z = 1.0;  // world (0, 0, -10), the screen centre
    p.r = 100;
    p.g = 50;
    p.b = 200;
    p.intensity = 77;
    const int id = scene.load({p});
    ASSERT_EQ(id, 0);
    scene.updateCamera();
    const RGB own = {100, 50, 200};
    expectNear(own, centreOf(scene), "before");

    const double elsewhere[4] = {3, 3, -10, 0.5};
    selectPointsByVolume(elsewhere, 4, false, false);
    expectNear(own, centreOf(scene), "after a sphere that misses it");

    const double around[4] = {0, 0, -10, 0.5};
    selectPointsByVolume(around, 4, false, false);
    expectNear({77, 255, 77}, centreOf(scene), "selected");

    setHideSelectedPoints(id, true);
    EXPECT_EQ(centreOf(scene), (RGB{0, 0, 0})) << "hidden";
    setHideSelectedPoints(id, false);

    clearSelectedPoints();
    expectNear(own, centreOf(scene), "cleared");
}

}  // namespace
