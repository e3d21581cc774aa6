// The renderer draws with leaner builds of the point program where they
// give the same picture. An active plane shader with blend 1 leaves every
// colour as it is but forces the full program, so each case is drawn both
// ways and the two frames must match to the byte, in the screenshot and in
// the host framebuffer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "support/RenderScene.h"

namespace {

struct Case {
    std::string name;
    int rgb;
    bool smoothing;
    float opacity;
    bool hideSelected;
    // The cloud is scaled about the origin (and so moved along the view):
    // the smooth blend pass's depth band is a tenth of this.
    double scale = 1.0;
};

std::vector<KtrFixtureWriter::Point> crowd() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unit(0.0, 2.0);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<KtrFixtureWriter::Point> points(300);
    for (auto& p : points) {
        p.x = unit(rng);
        p.y = unit(rng);
        p.z = unit(rng);
        p.r = uint8_t(byte(rng));
        p.g = uint8_t(byte(rng));
        p.b = uint8_t(byte(rng));
        p.intensity = uint8_t(byte(rng));
        p.cls = uint8_t(byte(rng) % 4);  // class 3 is hidden below
    }
    return points;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RenderVariants : public ::testing::TestWithParam<Case> {};

TEST_P(RenderVariants, LeanProgramsDrawWhatTheFullProgramDraws) {
    if (!RenderFixture::context()) GTEST_SKIP() << "no surfaceless EGL";
    const Case& c = GetParam();
    RenderScene scene;
    const int id = scene.load(crowd());
    ASSERT_EQ(id, 0);
    setPointCloudProperties(id, 30, c.rgb, c.smoothing, false, false, 4.0f, 5.0f, 0, 0, 0, 0, 0, c.opacity, 20.0f,
                            2.0f, 0.0f);
    setHideSelectedPoints(id, c.hideSelected);
    setScale(id, c.scale);
    unsigned char classes[1024] = {};
    classes[3 * 4 + 3] = 1;
    setLasClassifications(classes);
    scene.updateCamera();
    scene.draw(1);  // uploads

    const auto lean = scene.draw(1);
    const double normal[3] = {0, 0, 1}, point[3] = {0, 0, -12};
    const float red[3] = {1, 0, 0};
    activateShader(normal, point, 1.0f, 0.0f, 1.0f, 0, false, red, red, red);
    const auto full = scene.draw(1);

    ASSERT_TRUE(lean.ppm.ok);
    ASSERT_TRUE(full.ppm.ok);
    int drawn = 0;
    for (size_t i = 0; i < lean.host.size(); i += 4) drawn += lean.host[i + 3] != 0;
    EXPECT_GT(drawn, 100);
    EXPECT_TRUE(lean.ppm.values == full.ppm.values);
    EXPECT_TRUE(lean.host == full.host);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderVariants,
                         ::testing::Values(Case{"Plain", 1, false, 100.0f, false},
                                           Case{"Ramp", 2, false, 100.0f, false},
                                           Case{"Smooth", 0, true, 100.0f, false},
                                           Case{"Transparent", 1, false, 50.0f, false},
                                           Case{"SmoothTransparent", 1, true, 70.0f, true},
                                           Case{"SmoothNear", 1, true, 100.0f, false, 0.05},
                                           Case{"SmoothFar", 1, true, 100.0f, false, 6.0}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
