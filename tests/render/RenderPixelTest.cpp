// One point at the screen centre, drawn through the whole engine (fixture
// file, load, camera job, render), one case a row. Each row is checked at
// the centre of the splat in the screenshot (the offscreen image before the
// composite) and in the host framebuffer (after it), within 1 where a float
// is rounded to 8 bits.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>

#include "FerroxEngine.h"
#include "support/RenderScene.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"

namespace {

using Point = KtrFixtureWriter::Point;
using RGB = std::array<int, 3>;
const RGB HIDDEN = {-1, -1, -1};
constexpr int CENTRE = RenderScene::SIZE / 2;

// A clip box of half size h around (x, y, z) as a host passes it: faces +X,
// +Y, +Z, -X, -Y, -Z, each an outward normal then a point on the face.
void activateBox(double x, double y, double z, double h, int mode, const float rgba[4]) {
    double records[36];
    const double centre[3] = {x, y, z};
    for (int k = 0; k < 6; ++k) {
        const int axis = k % 3;
        const double sign = k < 3 ? 1.0 : -1.0;
        for (int a = 0; a < 3; ++a) {
            records[6 * k + a] = a == axis ? sign : 0.0;
            records[6 * k + 3 + a] = centre[a] + (a == axis ? sign * h : 0.0);
        }
    }
    activateClipBox(records, rgba, mode);
}

// Marks every vertex of the cloud's root as selected, as a selection would,
// and hands the batch to the renderer again.
void selectAllLoaded(int id) {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    GPUBatch& batch = findPointCloud(id)->getKTR()->getRootNode()->getGPUBatch(0);
    std::lock_guard<std::mutex> batchLock(batch.mutex);
    for (int i = 0; i + 20 <= batch.byteSize; i += 20) batch.data[i + 17] = 1;
    batch.ready.store(true);
}

const float CLIP_RGBA[4] = {0, 0, 255, 128};
int tint(int own, float clip) {
    const float a = CLIP_RGBA[3] / 255.0f;
    return int(std::lround((own / 255.0f * (1 - a) + clip / 255.0f * a) * 255.0f));
}

struct Row {
    std::string name;
    Point point;
    std::function<void(int id)> setUp;  // after the camera, before the frame
    int lightState;
    RGB offscreen;  // in the screenshot; HIDDEN: nothing drawn
    RGB host;       // in the host framebuffer after the composite
};

Point at(uint8_t r, uint8_t g, uint8_t b, uint8_t intensity, uint8_t cls = 0) {
    Point p;
    p.x = p.y = p.z = 1.0;
    p.r = r;
    p.g = g;
    p.b = b;
    p.intensity = intensity;
    p.cls = cls;
    return p;
}

std::vector<Row> rows() {
    const auto mode = [](int rgb, bool lasColours = false, float contrast = 0.0f) {
        return [=](int id) { RenderScene::setPlainProperties(id, rgb, lasColours, contrast); };
    };
    const auto classTable = [](int cls, std::array<unsigned char, 4> rgba) {
        unsigned char table[1024] = {};
        for (int c = 0; c < 4; ++c) table[cls * 4 + c] = rgba[c];
        setLasClassifications(table);
    };
    const RGB own = {200, 100, 0};
    const RGB tinted = {tint(200, 0), tint(100, 0), tint(0, 255)};
    return {
        {"RGB", at(100, 50, 200, 77), mode(1), 0, {100, 50, 200}, {100, 50, 200}},
        {"GreyFromIntensityOverClassColours", at(10, 20, 30, 77, 5),
         [=](int id) {
             mode(0, true)(id);
             classTable(5, {200, 0, 0, 0});
         },
         0, {77, 77, 77}, {77, 77, 77}},
        {"ClassColourInRGBMode", at(10, 20, 30, 77, 5),
         [=](int id) {
             mode(1, true)(id);
             classTable(5, {200, 0, 0, 0});
         },
         0, {200, 0, 0}, {200, 0, 0}},
        {"RampAtIntensity0", at(10, 20, 30, 0), mode(2), 0, {255, 0, 0}, {255, 0, 0}},
        {"RampAtIntensity255", at(10, 20, 30, 255), mode(2), 0, {255, 0, 0}, {255, 0, 0}},
        {"ContrastMinus100", at(10, 240, 100, 3), mode(1, false, -100.0f), 0, {128, 128, 128}, {128, 128, 128}},
        {"SelectedIsGreen", at(10, 20, 30, 77), selectAllLoaded, 0, {77, 255, 77}, {77, 255, 77}},
        {"SelectedHidden", at(10, 20, 30, 77),
         [](int id) {
             setHideSelectedPoints(id, true);
             selectAllLoaded(id);
         },
         0, HIDDEN, HIDDEN},
        // Any alpha other than 0 hides the class, class colours on or off.
        {"HiddenClass", at(10, 20, 30, 77, 7), [=](int) { classTable(7, {0, 0, 0, 1}); }, 0, HIDDEN, HIDDEN},
        {"ClipMode0Inside", at(200, 100, 0, 77), [](int) { activateBox(0, 0, -10, 1.5, 0, CLIP_RGBA); }, 0, tinted,
         tinted},
        {"ClipMode0Outside", at(200, 100, 0, 77), [](int) { activateBox(5, 5, -10, 1.5, 0, CLIP_RGBA); }, 0,
         HIDDEN, HIDDEN},
        {"ClipMode1Inside", at(200, 100, 0, 77), [](int) { activateBox(0, 0, -10, 1.5, 1, CLIP_RGBA); }, 0, tinted,
         tinted},
        {"ClipMode1Outside", at(200, 100, 0, 77), [](int) { activateBox(5, 5, -10, 1.5, 1, CLIP_RGBA); }, 0, own,
         own},
        // 2 in front of a plane at z = -12 facing +z, band 4: half way, colour2.
        {"PlaneShader", at(200, 100, 0, 77),
         [](int) {
             const double normal[3] = {0, 0, 1}, point[3] = {0, 0, -12};
             const float c1[3] = {1, 0, 0}, c2[3] = {0.2f, 0.4f, 0.6f}, c3[3] = {0, 0, 1};
             activateShader(normal, point, 0.0f, 0.0f, 4.0f, 0, false, c1, c2, c3);
         },
         0, {51, 102, 153}, {51, 102, 153}},
        // A flat splat facing a light along -z: (c + 2c(1 + 0.3)) / 3 = 1.2 c.
        {"Lighting1", at(100, 50, 200, 77), mode(1), 1, {100, 50, 200}, {120, 60, 240}},
        // Points drawn black, then lit white by the composite.
        {"Lighting2", at(100, 50, 200, 77), mode(1), 2, {0, 0, 0}, {255, 255, 255}},
    };
}

// Names the row in gtest's messages instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

void expectNear(const RGB& expected, const std::array<int, 3>& got, const std::string& where) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[size_t(c)], expected[size_t(c)], 1) << where << " channel " << c;
}

class RenderPixels : public ::testing::TestWithParam<Row> {};

TEST_P(RenderPixels, SplatCentreInScreenshotAndHost) {
    if (!RenderFixture::context()) GTEST_SKIP() << "no surfaceless EGL";
    const Row& row = GetParam();
    RenderScene scene;
    const int id = scene.load({row.point});
    ASSERT_EQ(id, 0);
    scene.updateCamera();
    row.setUp(id);
    const RenderScene::Frame frame = scene.draw(row.lightState);
    ASSERT_TRUE(frame.ppm.ok);
    const auto host = frame.hostAt(CENTRE, CENTRE);
    if (row.offscreen == HIDDEN) {
        EXPECT_EQ(frame.ppmAt(CENTRE, CENTRE), (std::array<int, 3>{0, 0, 0}));
        EXPECT_EQ(host, (std::array<int, 4>{0, 0, 0, 0}));
        return;
    }
    expectNear(row.offscreen, frame.ppmAt(CENTRE, CENTRE), "screenshot");
    expectNear(row.host, {host[0], host[1], host[2]}, "host");
    EXPECT_EQ(host[3], 255);
    // The splat is 8 pixels wide around the centre, and nothing else is drawn.
    EXPECT_EQ(frame.hostAt(CENTRE + 3, CENTRE - 4)[3], 255);
    EXPECT_EQ(frame.hostAt(CENTRE + 5, CENTRE)[3], 0);
    EXPECT_EQ(frame.ppmAt(0, 0), (std::array<int, 3>{0, 0, 0}));
}

// Gap filling adds the weighted colours of overlapping splats and the
// composite divides by the summed weight: a stack of mid-grey points must
// come out mid-grey, which needs sums above 1 to survive in the target.
TEST(RenderGapFilling, OverlappingMidGreySplatsStayMidGrey) {
    if (!RenderFixture::context()) GTEST_SKIP() << "no surfaceless EGL";
    RenderScene scene;
    std::vector<Point> patch;
    for (int i = 0; i < 12; ++i) {
        Point p = at(128, 128, 128, 128);
        p.x += 0.01 * (i % 3);
        p.y += 0.01 * (i / 3);
        patch.push_back(p);
    }
    const int id = scene.load(patch);
    ASSERT_EQ(id, 0);
    scene.updateCamera();
    setPointCloudProperties(id, 30, 1, true, false, false, 8.0f, 5.0f, 0, 0, 0, 0, 0, 100.0f, 20.0f, 2.0f, 0.0f);
    const RenderScene::Frame frame = scene.draw();
    const auto host = frame.hostAt(CENTRE, CENTRE);
    EXPECT_EQ(host[3], 255);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(host[size_t(c)], 128, 2) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(Table, RenderPixels, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
