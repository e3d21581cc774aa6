// Picking voxel models on real frames: hand-made models drawn through EGL,
// picked, counted and paged back through the C interface, alone and beside
// a point cloud.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "FerroxEngine.h"
#include "format/KTRPoint.h"
#include "render/OpenGLRenderer.h"
#include "settings/PolygonSelection.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"
#include "support/KxmModelInScene.h"
#include "support/RenderScene.h"

namespace {

using Point = KtrFixtureWriter::Point;
constexpr int SIZE = RenderScene::SIZE;
constexpr int CENTRE = SIZE / 2;
const int VIEWPORT[4] = {0, 0, SIZE, SIZE};
constexpr double FAR_AWAY = 2147483647.0;
// A view size at which every voxel of these models is large enough to draw.
constexpr int EVERY_LEVEL = 100000;
constexpr char UNTOUCHED = 77;

// Halved on x at 0: a reddish leaf over x -w..0 and a greenish one over
// 0..w, y -w/2..w/2, z from zNear - 2 to zNear. The third colour bytes carry
// both nibbles, so that blue and intensity are told apart.
KxmFixtureWriter twoVoxels(double w, double zNear) {
    KxmFixtureWriter model = KxmModelInScene::writerWithBox({-w, -w / 2, zNear - 2, w, w / 2, zNear});
    model.addNode(true, true);
    model.addLeaf({200, 10, 0x3C});
    model.addLeaf({20, 220, 0x84});
    return model;
}

struct Pick {
    int id = -1;
    std::array<double, 4> point{FAR_AWAY, FAR_AWAY, FAR_AWAY, FAR_AWAY};
    std::array<char, 5> attributes{UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED};
};

Pick pickAt(const RenderScene& scene, int x, int yFromTop) {
    Pick pick;
    pick.id = findClosestPoint(scene.view(), scene.projection(), VIEWPORT, x, yFromTop, pick.point.data(),
                               pick.attributes.data());
    return pick;
}

std::array<char, 5> voxelAttributes(uint8_t r, uint8_t g, uint8_t b, uint8_t intensity) {
    return {char(r), char(g), char(b), char(intensity), UNTOUCHED};
}

class VoxelPickingTest : public testing::Test {
protected:
    void SetUp() override {
        if (!RenderFixture::context()) GTEST_SKIP() << "no surfaceless EGL";
    }
};

TEST_F(VoxelPickingTest, PickingAVoxelGivesItsCentreAndColour) {
    RenderScene scene;
    // Front faces at z = -28: the reddish leaf covers columns 28-31, the
    // greenish one 32-35, and the corners of the view are empty.
    KxmModelInScene model(twoVoxels(2, -28));
    ASSERT_GE(model.id(), 0);
    scene.updateCamera(EVERY_LEVEL);
    scene.draw();

    const Pick red = pickAt(scene, CENTRE - 2, CENTRE);
    EXPECT_EQ(red.id, model.id());
    EXPECT_EQ((std::array<double, 3>{red.point[0], red.point[1], red.point[2]}),
              (std::array<double, 3>{-1, 0, -29}));
    EXPECT_NEAR(red.point[3], 0.0, 1.5);  // from the face to the centre, in clip units
    EXPECT_EQ(red.attributes, voxelAttributes(200, 10, 0x30, 0xC0));

    const Pick green = pickAt(scene, CENTRE + 2, CENTRE);
    EXPECT_EQ(green.id, model.id());
    EXPECT_EQ(green.point[0], 1.0);
    EXPECT_EQ(green.attributes, voxelAttributes(20, 220, 0x80, 0x40));

    // The pick window of the corner reaches 24 pixels in: nothing there.
    const Pick empty = pickAt(scene, 0, 0);
    EXPECT_EQ(empty.id, -1);
    EXPECT_EQ(empty.point[3], FAR_AWAY);
    EXPECT_EQ(empty.attributes, Pick().attributes);
}

// Every cursor whose pick window covers a cube picks a voxel: the nearest
// covered pixel lies on a face only to the depth buffer's precision, and
// at its corner, up to a pixel outside the silhouette.
TEST_F(VoxelPickingTest, EveryCursorNearACubePicksAVoxel) {
    // Halved on x (wider than deep), near the eye and farther off.
    const std::array<double, 2> models[] = {{1.5, -3}, {4, -28}};
    for (const auto& [width, zNear] : models) {
        RenderScene scene;
        KxmModelInScene model(twoVoxels(width, zNear));
        ASSERT_GE(model.id(), 0);
        scene.updateCamera(EVERY_LEVEL);
        scene.draw();
        int covered = 0;
        for (int x = 0; x < SIZE; ++x) {
            for (int y = 0; y < SIZE; y += 3) {
                double depthPick[3];
                if (!renderer.findClosestCursorPoint(x, y, depthPick)) continue;
                ++covered;
                const Pick pick = pickAt(scene, x, y);
                ASSERT_EQ(pick.id, model.id()) << "z " << zNear << " cursor " << x << "," << y;
                // The half the nearest covered pixel lies on; the pick is made
                // at a pixel's corner, so column 32 lies on the shared face.
                if (depthPick[0] != CENTRE)
                    EXPECT_EQ(pick.attributes[0], depthPick[0] < CENTRE ? char(200) : char(20)) << x << "," << y;
            }
        }
        EXPECT_GT(covered, 0);
    }
}

// A voxel reaches a quarter of its side past its box, no farther.
TEST_F(VoxelPickingTest, AWorldPositionFindsAVoxelWithinItsReach) {
    RenderScene scene;
    KxmModelInScene model(twoVoxels(2, -28));  // leaves 2 wide: a reach of 0.5 on x
    ASSERT_GE(model.id(), 0);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Row {
        double x;
        int found;  // 1 the model, 0 nothing
        char red;
    };
    const Row rows[] = {{-1, 1, char(200)}, {0, 1, char(200)}, {0.01, 1, char(20)},
                        {-2.5, 1, char(200)}, {2.5, 1, char(20)}, {-2.51, 0, UNTOUCHED}};
    for (const Row& row : rows) {
        const double position[3] = {row.x, 0, -29};
        Pick pick;
        pick.id = findWorldPoint(identity, identity, position, pick.point.data(), pick.attributes.data());
        EXPECT_EQ(pick.id, row.found ? model.id() : -1) << row.x;
        EXPECT_EQ(pick.attributes[0], row.red) << row.x;
    }
}

// The polygon collection takes a voxel whose centre the lasso holds, with
// its window position and depth and its colour as picking gives it.
TEST_F(VoxelPickingTest, PolygonCollectionTakesVoxelCentres) {
    RenderScene scene;
    KxmModelInScene model(twoVoxels(2, -28));
    ASSERT_GE(model.id(), 0);
    const glm::dmat4 matrix = glm::make_mat4(scene.projection()) * glm::make_mat4(scene.view());
    glm::dmat4 unused(1.0);
    // Columns 33-64 hold the greenish centre (1, 0, -29), at column 33.9,
    // but not the reddish one, at 30.1.
    const int rightHalf[8] = {33, 0, 64, 0, 64, 64, 33, 64};
    PolygonSelection right(matrix, VIEWPORT, rightHalf, 4);
    std::vector<KTRPoint> out;
    KTRInterface* root = findPointCloud(model.id())->getKTR()->getRootNode().get();
    root->findClosestScreenPoint(0, 0, right, unused, out, 42);
    ASSERT_EQ(out.size(), 1u);
    const glm::dvec4 image = right.project(1, 0, -29, 1);
    EXPECT_EQ(out[0].index, 42);
    EXPECT_EQ((std::array<uint8_t, 5>{out[0].attributes[0], out[0].attributes[1], out[0].attributes[2],
                                      out[0].attributes[3], out[0].attributes[4]}),
              (std::array<uint8_t, 5>{20, 220, 0x80, 0x40, 0}));
    EXPECT_DOUBLE_EQ(out[0].x, image.z);
    EXPECT_DOUBLE_EQ(out[0].y, image.y);
    EXPECT_DOUBLE_EQ(out[0].z, image.x);
    // A lasso in a corner, far from the model's sphere, collects nothing.
    const int corner[8] = {0, 0, 4, 0, 4, 4, 0, 4};
    PolygonSelection far(matrix, VIEWPORT, corner, 4);
    out.clear();
    root->findClosestScreenPoint(0, 0, far, unused, out, 1);
    EXPECT_TRUE(out.empty());
}

// A placed model answers in world coordinates, and beside a point cloud the
// nearer surface under the cursor decides which of the two is picked.
TEST_F(VoxelPickingTest, APointCloudAndAPlacedVoxelModelTogether) {
    RenderScene scene;
    // Stored 10 nearer than drawn: the model is moved by (0, 0, -10) to put
    // its front faces at z = -28, behind the point at (0, 0, -10).
    KxmModelInScene model(twoVoxels(8, -18));
    ASSERT_GE(model.id(), 0);
    const glm::dmat4 move = glm::translate(glm::dmat4(1.0), glm::dvec3(0, 0, -10));
    setPointCloudPosition(model.id(), glm::value_ptr(move));
    Point p;
    p.x = p.y = p.z = 1;  // world (0, 0, -10), the screen centre
    p.r = 5;
    p.cls = 9;
    const int cloud = scene.load({p});
    ASSERT_GE(cloud, 0);
    scene.updateCamera(EVERY_LEVEL);
    scene.draw();

    const Pick point = pickAt(scene, CENTRE, CENTRE);
    EXPECT_EQ(point.id, cloud);
    EXPECT_EQ((std::array<double, 3>{point.point[0], point.point[1], point.point[2]}),
              (std::array<double, 3>{0, 0, -10}));
    EXPECT_EQ(point.attributes[0], 5);
    EXPECT_EQ(point.attributes[4], 9);

    // Left of the splat only the reddish voxel (x -8..0) is drawn.
    const Pick voxel = pickAt(scene, 20, CENTRE);
    EXPECT_EQ(voxel.id, model.id());
    EXPECT_EQ((std::array<double, 3>{voxel.point[0], voxel.point[1], voxel.point[2]}),
              (std::array<double, 3>{-4, 0, -29}));
    EXPECT_EQ(voxel.attributes, voxelAttributes(200, 10, 0x30, 0xC0));
}

// A voxel model adds the voxels it draws to the count and nothing to the
// page, wherever it stands in the list.
TEST_F(VoxelPickingTest, VoxelsAreCountedButNotPaged) {
    RenderScene scene;
    KxmModelInScene model(twoVoxels(2, -28));  // first in the list
    ASSERT_GE(model.id(), 0);
    std::vector<Point> points;
    for (int i = 0; i < 25; ++i) {
        Point p;
        p.x = 0.5 + i * 0.04;
        p.y = p.z = 1;
        p.r = uint8_t(i);
        points.push_back(p);
    }
    ASSERT_GE(scene.load(points), 0);
    scene.updateCamera(EVERY_LEVEL);
    EXPECT_EQ(getWindowPointCount(0), 25 + 2);
    for (int window : {-1, 1, 8}) EXPECT_EQ(getWindowPointCount(window), 0) << window;

    struct Row {
        long long start, max;
        int count;
    };
    const Row rows[] = {{0, 10, 10}, {20, 10, 5}, {25, 10, 0}};
    for (const Row& row : rows) {
        std::vector<double> xyz(3 * 11, -7.0);
        std::vector<char> attributes(5 * 11, UNTOUCHED);
        getWindowPoints(0, xyz.data(), attributes.data(), row.start, row.max);
        int written = 0;
        while (written < 11 && attributes[5 * written] != UNTOUCHED) ++written;
        EXPECT_EQ(written, row.count) << "start " << row.start;
        for (int i = 0; i < written; ++i) EXPECT_EQ(attributes[5 * i], char(row.start + i));
    }

    // At a view size where the root is large enough to draw but its halves
    // are not, one voxel stands for both: the count follows.
    scene.updateCamera(80);
    EXPECT_EQ(getWindowPointCount(0), 25 + 1);
}

}  // namespace
