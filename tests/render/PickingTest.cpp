// Picking on real frames: fixture clouds loaded, drawn through EGL and
// picked back through the C interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "FerroxEngine.h"
#include "settings/PolygonSelection.h"
#include "format/KTRPoint.h"
#include "render/OpenGLRenderer.h"
#include "settings/ClipBox.h"
#include "support/LoadFixtures.h"
#include "support/RenderScene.h"
#include "tree/KTRNode.h"

namespace {

using Point = KtrFixtureWriter::Point;
constexpr int SIZE = RenderScene::SIZE;
const int VIEWPORT[4] = {0, 0, SIZE, SIZE};
constexpr double FAR_AWAY = 2147483647.0;

Point colouredAt(double x, double y, double z, uint8_t tag) {
    Point p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.r = tag;
    p.g = uint8_t(tag + 1);
    p.b = uint8_t(tag + 2);
    p.intensity = uint8_t(tag + 3);
    p.cls = uint8_t(tag + 4);
    return p;
}

// A point at depth 10 whose image is the centre of pixel (px, py), y from
// the bottom, relative to the box minimum of a RenderScene cloud (-1, -1,
// -11) or of the given one.
Point atPixel(const RenderScene& scene, int px, int py, uint8_t tag, const glm::dvec3& boxMin = {-1, -1, -11}) {
    const glm::dmat4 view = glm::make_mat4(scene.view()), projection = glm::make_mat4(scene.projection());
    const glm::dvec4 clip = projection * view * glm::dvec4(0, 0, -10, 1);
    const double depth = clip.z / clip.w * 0.5 + 0.5;
    const glm::dvec3 world =
        glm::unProject(glm::dvec3(px + 0.5, py + 0.5, depth), view, projection, glm::dvec4(0, 0, SIZE, SIZE));
    return colouredAt(world.x - boxMin.x, world.y - boxMin.y, world.z - boxMin.z, tag);
}

struct Pick {
    int id = -1;
    std::array<double, 4> point{FAR_AWAY, FAR_AWAY, FAR_AWAY, FAR_AWAY};
    std::array<unsigned char, 5> attributes{};
};

Pick pickAt(const RenderScene& scene, int x, int yFromTop) {
    Pick pick;
    pick.id = findClosestPoint(scene.view(), scene.projection(), VIEWPORT, x, yFromTop, pick.point.data(),
                               reinterpret_cast<char*>(pick.attributes.data()));
    return pick;
}

void setPointSize(int id, float size) {
    setPointCloudProperties(id, 30, 1, false, false, false, size, 5.0f, 0, 0, 0, 0, 0, 100.0f, 20.0f, 2.0f, 0.0f);
}

class PickingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (RenderFixture::context() == nullptr) GTEST_SKIP() << "no surfaceless EGL";
    }
};

// Runs alone in its process under CTest: no frame has been drawn yet.
TEST_F(PickingTest, PickBeforeTheFirstRenderFindsNothing) {
    if (renderer.getOffscreenFramebuffer() != OpenGLRenderer::NO_NAME)
        GTEST_SKIP() << "a frame was drawn earlier in this process";
    RenderScene scene;
    ASSERT_GE(scene.load({colouredAt(1, 1, 1, 10)}), 0);
    scene.updateCamera();
    EXPECT_EQ(pickAt(scene, SIZE / 2, SIZE / 2).id, -1);
}

TEST_F(PickingTest, PixelUnderASplatGivesItsPointAndAttributes) {
    RenderScene scene;
    const int id = scene.load({colouredAt(1, 1, 1, 10)});
    ASSERT_GE(id, 0);
    scene.updateCamera();
    scene.draw();

    const Pick hit = pickAt(scene, SIZE / 2, SIZE / 2);
    EXPECT_EQ(hit.id, id);
    EXPECT_DOUBLE_EQ(hit.point[0], 0.0);
    EXPECT_DOUBLE_EQ(hit.point[1], 0.0);
    EXPECT_DOUBLE_EQ(hit.point[2], -10.0);
    EXPECT_LT(hit.point[3], 0.01);  // the depth read back is that of the point
    EXPECT_EQ(hit.attributes, (std::array<unsigned char, 5>{10, 11, 12, 13, 14}));

    // 25 pixels of window on the left reach x = -23: the splat is not in it.
    Pick miss = pickAt(scene, 2, 2);
    EXPECT_EQ(miss.id, -1);
    EXPECT_EQ(miss.point[3], FAR_AWAY);
    EXPECT_EQ(miss.attributes, (std::array<unsigned char, 5>{}));

    // A corner pick right after the centre pick: none of the centre's depths
    // may stay behind in the part of the window outside the target.
    double depthPick[3];
    EXPECT_FALSE(renderer.findClosestCursorPoint(0, 0, depthPick));
    EXPECT_EQ((std::array<double, 3>{depthPick[0], depthPick[1], depthPick[2]}),
              (std::array<double, 3>{0, SIZE, 1.0}));
    EXPECT_TRUE(renderer.findClosestCursorPoint(SIZE / 2, SIZE / 2, depthPick));
    EXPECT_FALSE(renderer.findClosestCursorPoint(SIZE, SIZE, depthPick));
    EXPECT_EQ(pickAt(scene, 0, 0).id, -1);

    // A lost pick texture is made again.
    glDeleteTextures(1, &renderer.pickTexture);
    EXPECT_EQ(pickAt(scene, SIZE / 2, SIZE / 2).id, id);
}

TEST_F(PickingTest, CornerPickReadsThePartOfTheWindowInsideTheTarget) {
    RenderScene scene;
    // A box wide enough to reach the corners of the view at depth 10.
    KtrFixtureWriter wide(17);
    const double bounds[6] = {-10, -10, -11, 10, 10, -9};
    std::copy(bounds, bounds + 6, wide.header().bounds);
    wide.addNode(KtrFixtureWriter::SPLIT_X, {atPixel(scene, 3, SIZE - 5, 40, {-10, -10, -11})});
    const int id = scene.loadFile(wide);
    ASSERT_GE(id, 0);
    setPointSize(id, 1.0f);
    scene.updateCamera();
    scene.draw();
    const Pick hit = pickAt(scene, 0, 0);
    EXPECT_EQ(hit.id, id);
    EXPECT_EQ(hit.attributes[0], 40);
}

// Pixels at equal distance from the cursor: the smaller column wins, then
// the smaller row.
TEST_F(PickingTest, TiesGoToTheSmallerColumnThenRow) {
    struct Row {
        std::string name;
        std::array<int, 2> first, second;  // pixel offsets from the cursor, y up
        uint8_t winner;                    // tag of the winning pixel: 1 first, 2 second
    };
    const std::vector<Row> rows = {
        {"left beats right", {-3, 0}, {3, 0}, 1},
        {"lower beats upper", {0, 3}, {0, -3}, 2},
        {"left beats lower", {0, -3}, {-3, 0}, 2},
        {"nearer beats smaller column", {-4, 0}, {2, 1}, 2},
    };
    const int cx = SIZE / 2, cy = SIZE / 2;  // cursor (32, 32 from the top) is (32, 32 from the bottom)
    for (const Row& row : rows) {
        RenderScene scene;
        const int id = scene.load({atPixel(scene, cx + row.first[0], cy + row.first[1], 1),
                                   atPixel(scene, cx + row.second[0], cy + row.second[1], 2)});
        ASSERT_GE(id, 0);
        setPointSize(id, 1.0f);
        scene.updateCamera();
        scene.draw();
        const Pick hit = pickAt(scene, cx, SIZE - cy);
        EXPECT_EQ(hit.id, id) << row.name;
        EXPECT_EQ(hit.attributes[0], row.winner) << row.name;
    }
}

// World searches over two placed clouds of different scales, measured with
// identity view and projection so that distances are plain world lengths.
class WorldSearchTest : public PickingTest {
protected:
    void TearDown() override { clipBox.setActive(false); }

    int search(const glm::dvec3& at, double limit, std::array<double, 4>& point, std::array<char, 5>& attributes) {
        const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const double position[3] = {at.x, at.y, at.z};
        point = {0, 0, 0, limit};
        attributes = {};
        return findWorldPoint(identity, identity, position, point.data(), attributes.data());
    }
};

TEST_F(WorldSearchTest, CloudsOfDifferentScalesAndTheClipBox) {
    RenderScene scene;
    // Cloud a, scaled by 10: its point lands on world (0, 0, -100).
    const int a = scene.load({colouredAt(1, 1, 1, 1)});
    setScale(a, 10.0);
    // Cloud b, moved by (0, 0, -90): points on world (0.1, 0, -100) and (0.35, 0, -100).
    const int b = scene.load({colouredAt(1.1, 1, 1, 2), colouredAt(1.35, 1, 1, 3)});
    const glm::dmat4 move = glm::translate(glm::dmat4(1.0), glm::dvec3(0, 0, -90));
    setPointCloudPosition(b, glm::value_ptr(move));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    scene.updateCamera();  // loads both (the camera sees b; a's root is loaded with it)

    const glm::dvec3 target(0.3, 0, -100);
    std::array<double, 4> point;
    std::array<char, 5> attributes;
    // Nearest in world units is b's second point (0.05 away), not a's
    // (0.3 away in the world, but only 0.03 in a's own units).
    ASSERT_EQ(search(target, FAR_AWAY, point, attributes), b);
    EXPECT_NEAR(point[0], 0.35, 1e-6);
    EXPECT_NEAR(point[2], -100.0, 1e-6);
    EXPECT_NEAR(point[3], 0.05, 1e-6);
    EXPECT_EQ(attributes[0], 3);

    // A clip box x <= 0.3 in world coordinates hides it; b's other point wins.
    double records[36] = {};
    const double faces[6][6] = {{1, 0, 0, 0.3, 0, 0},  {0, 1, 0, 0, 5, 0},  {0, 0, 1, 0, 0, -95},
                                {-1, 0, 0, -5, 0, 0}, {0, -1, 0, 0, -5, 0}, {0, 0, -1, 0, 0, -105}};
    std::memcpy(records, faces, sizeof records);
    const float colour[4] = {255, 0, 0, 0};
    activateClipBox(records, colour, 2);
    ASSERT_EQ(search(target, FAR_AWAY, point, attributes), b);
    EXPECT_NEAR(point[0], 0.1, 1e-6);
    EXPECT_NEAR(point[3], 0.2, 1e-6);

    // A cloud that ignores the clip box still shows every point.
    setPointCloudProperties(b, 30, 1, false, false, true, 8.0f, 5.0f, 0, 0, 0, 0, 0, 100.0f, 20.0f, 2.0f, 0.0f);
    ASSERT_EQ(search(target, FAR_AWAY, point, attributes), b);
    EXPECT_EQ(attributes[0], 3);
    clipBox.setActive(false);

    // Nothing closer than the limit: -1, point and attributes untouched.
    EXPECT_EQ(search(target, 0.0, point, attributes), -1);
    EXPECT_EQ(point, (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(attributes, (std::array<char, 5>{}));
    // A position on a's box face is inside the box; outside every box, nothing.
    EXPECT_EQ(search({10, 0, -100}, FAR_AWAY, point, attributes), a);
    EXPECT_EQ(search({10.001, 5, -100}, FAR_AWAY, point, attributes), -1);
}

TEST_F(WorldSearchTest, EqualDistancesKeepTheFirstCloud) {
    RenderScene scene;
    const int first = scene.load({colouredAt(0.5, 1, 1, 1)});
    const int second = scene.load({colouredAt(1.5, 1, 1, 2)});
    ASSERT_GE(second, 0);
    scene.updateCamera();
    std::array<double, 4> point;
    std::array<char, 5> attributes;
    EXPECT_EQ(search({0, 0, -10}, FAR_AWAY, point, attributes), first);
    EXPECT_EQ(attributes[0], 1);
}

TEST_F(PickingTest, WindowPointsPageThroughWhatTheWindowShows) {
    RenderScene scene;
    std::vector<Point> points;
    for (int i = 0; i < 25; ++i) points.push_back(colouredAt(0.5 + i * 0.04, 1, 1, uint8_t(i)));
    ASSERT_GE(scene.load(points), 0);
    scene.updateCamera();
    ASSERT_EQ(getWindowPointCount(0), 25);
    EXPECT_EQ(getWindowPointCount(1), 0);

    struct Row {
        long long start, max;
        int firstTag, count;
    };
    const Row rows[] = {{0, 10, 0, 10}, {20, 10, 20, 5}, {0, -1, 0, 0}, {0, 0, 0, 0}, {25, 10, 0, 0}, {30, 5, 0, 0}};
    for (const Row& row : rows) {
        // One slot more than asked for, and sentinels to see what is written.
        std::vector<double> xyz(3 * 11, -7.0);
        std::vector<char> attributes(5 * 11, char(99));
        getWindowPoints(0, xyz.data(), attributes.data(), row.start, row.max);
        int written = 0;
        while (written < 11 && attributes[5 * written] != char(99)) ++written;
        EXPECT_EQ(written, row.count) << "start " << row.start << " max " << row.max;
        for (int i = 0; i < written; ++i) {
            EXPECT_EQ(attributes[5 * i], char(row.firstTag + i));
            // The cloud's own coordinates, as stored (to 0.0001).
            EXPECT_NEAR(xyz[3 * i], -0.5 + (row.firstTag + i) * 0.04, 2e-4);
            EXPECT_NEAR(xyz[3 * i + 2], -10.0, 2e-4);
        }
    }
}

// A visible node without data stops the count's descent, not the paging's.
TEST_F(PickingTest, AVisibleNodeWithoutDataStopsOnlyTheCount) {
    RenderScene scene;
    const double box[6] = {-1, -1, -11, 1, 1, -9};
    const int id = scene.loadFile(LoadFixtures::balancedTree(17, box, 2, 4, false));
    ASSERT_GE(id, 0);
    LoadFixtures::setDetail(id, 100);
    scene.updateCamera(100000);  // a view size that shows every level
    ASSERT_EQ(getWindowPointCount(0), 12);
    LoadFixtures::node(id, 0)->existingBatch()->release();
    EXPECT_EQ(getWindowPointCount(0), 0);
    std::vector<double> xyz(3 * 12);
    std::vector<char> attributes(5 * 12, char(99));
    getWindowPoints(0, xyz.data(), attributes.data(), 0, 12);
    EXPECT_EQ(std::count(attributes.begin(), attributes.end(), char(99)), 5 * 4);
}

// The polygon collection: points inside the lasso with their window
// position and depth, the node's sphere deciding whether to look at all.
TEST_F(PickingTest, PolygonCollectionGivesWindowPositionsAndDepth) {
    RenderScene scene;
    const int id = scene.load({colouredAt(1, 1, 1, 5), colouredAt(0.2, 1, 1, 6)});
    ASSERT_GE(id, 0);
    scene.updateCamera();
    const glm::dmat4 matrix = glm::make_mat4(scene.projection()) * glm::make_mat4(scene.view());
    glm::dmat4 unused(1.0);
    // The right half of the view holds the first point (the screen centre)
    // but not the second (x -0.8 at depth 10: pixel 27.6 of 64).
    const int rightHalf[8] = {30, 0, 64, 0, 64, 64, 30, 64};
    PolygonSelection right(matrix, VIEWPORT, rightHalf, 4);
    std::vector<KTRPoint> out;
    KTRInterface* root = LoadFixtures::node(id, 0);
    root->findClosestScreenPoint(0, 0, right, unused, out, 42);
    ASSERT_EQ(out.size(), 1u);
    const glm::dvec4 image = right.project(0, 0, -10, 1);
    EXPECT_EQ(out[0].index, 42);
    EXPECT_EQ(out[0].attributes[0], 5);
    EXPECT_DOUBLE_EQ(out[0].x, image.z);
    EXPECT_DOUBLE_EQ(out[0].y, image.y);
    EXPECT_DOUBLE_EQ(out[0].z, image.x);
    EXPECT_EQ(out[0].sortKey, 0u);
    // A lasso in a corner, far from the node's sphere, collects nothing.
    const int corner[8] = {0, 0, 4, 0, 4, 4, 0, 4};
    PolygonSelection far(matrix, VIEWPORT, corner, 4);
    out.clear();
    root->findClosestScreenPoint(0, 0, far, unused, out, 1);
    EXPECT_TRUE(out.empty());
}

}  // namespace
