/*
 * Checks a single node's visibility decision: the on-screen size test against distance and detail,
 * the sphere-against-plane frustum test and clip-box culling, then plane extraction and publishing
 * in Frustum and the merging of camera jobs per window. SetUp writes a one-node cloud to a
 * temporary file, loads it and keeps node 0, and TearDown closes the cloud and clears the
 * recorder. Every visibility check first unregisters window 3, so each result reflects only that
 * check.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "load/CameraJob.h"
#include "load/Frustum.h"
#include "settings/ClipBox.h"
#include "support/CacheRecorder.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"
#include "tree/KTRNode.h"

namespace {

// Half of a 60 degree field of view in radians (degrees times pi / 180).
const float kHalfFov60 = static_cast<float>(60.0 * 0.5 * 0.017453292519943295);

// Planes that every sphere is inside of.
struct OpenPlanes {
    double p[24];
    // Each plane is (0, 0, 0, 1), so any point gives 0 * x + 0 * y + 0 * z + 1 = 1 and lies inside
    // all six.
    OpenPlanes() {
        for (int i = 0; i < 6; ++i) {
            p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = 0.0;
            p[4 * i + 3] = 1.0;
        }
    }
};

// One cloud of a single 75 x 75 x 75 node (point spacing 1) at the origin.
class SingleNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const double box[6] = {0, 0, 0, 75, 75, 75};
        file = std::make_unique<TempFile>("lod.ktr", LoadFixtures::balancedTree(17, box, 1, 4, false).bytes());
        id = loadPointCloudFile(file->widePath().c_str());
        ASSERT_GE(id, 0);
        node = LoadFixtures::node(id, 0);
        ASSERT_NE(node, nullptr);
    }
    void TearDown() override {
        closePointCloud(id);
        CacheRecorder::clear();
    }
    bool visibleFrom(double distance, double detail, int viewSize = 1000, bool skipLod = false) {
        // Clears window 3's earlier result, or isVisible could report a previous case.
        node->unregisterWindow(3);
        // The eye sits on the x axis through the node's centre, at the given distance from it.
        glm::dvec4 eye(37.5 + distance, 37.5, 37.5, 1.0);
        node->checkVisibility(3, planes.p, eye, viewSize, detail, kHalfFov60, box, skipLod, false);
        return node->isVisible(3);
    }

    std::unique_ptr<TempFile> file;
    int id = -1;
    KTRNode* node = nullptr;
    OpenPlanes planes;
    ClipBox box;
};

TEST_F(SingleNodeTest, SizeTestPassesUpToTheDistanceTheDetailAllows) {
    struct Case {
        double detail, distance;
        int viewSize;
        bool skipLod, visible;
    };
    // With detail 30 the limit falls between 280 and 282, and detail 0 still passes at 0.93. A
    // view size of 0 fails at any distance, while skipLod passes even at a million.
    const Case cases[] = {
        {30, 280.0, 1000, false, true},  {30, 282.0, 1000, false, false}, {0, 0.93, 1000, false, true},
        {0, 0.94, 1000, false, false},   {100, 900.0, 1000, false, true}, {30, 1.0, 0, false, false},
        {30, 1.0e6, 1000, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(visibleFrom(c.distance, c.detail, c.viewSize, c.skipLod), c.visible)
            << "detail " << c.detail << " distance " << c.distance << " viewSize " << c.viewSize;
    }
}

TEST_F(SingleNodeTest, SphereTouchingAPlaneWithinItsRadiusIsInside) {
    const double r = node->getRadius();
    // Plane 0 keeps x >= x0; the node's centre lies at x = 37.5.
    for (double overshoot : {-0.01, 0.01}) {
        planes.p[0] = 1.0;
        // The plane keeps x >= 37.5 + r + overshoot, and the sphere reaches 37.5 + r. At -0.01 it
        // crosses the plane by 0.01 and counts as inside; at +0.01 it stops 0.01 short and is
        // outside.
        planes.p[3] = -(37.5 + r + overshoot);
        EXPECT_EQ(node->isNodeInFrustum(planes.p), overshoot < 0) << overshoot;
    }
    // With no planes the node counts as outside.
    EXPECT_FALSE(node->isNodeInFrustum(nullptr));
}

TEST_F(SingleNodeTest, ClipBoxCullsUnlessModeOneOrIgnored) {
    // Four vectors per axis, all far from the node's extent of 0 to 75, so an active box culls it.
    std::vector<glm::dvec3> far;
    for (int a = 0; a < 3; ++a) {
        glm::dvec3 n(0.0);
        n[a] = 1.0;
        far.push_back(n);
        far.push_back(glm::dvec3(1001.0));
        far.push_back(-n);
        far.push_back(glm::dvec3(1000.0));
    }
    struct Case {
        bool active;
        int mode;
        bool ignoreClip, visible;
    };
    const Case cases[] = {{true, 0, false, false}, {true, 2, false, false}, {true, 7, false, false},
                          {true, 1, false, true},  {true, 0, true, true},   {false, 0, false, true}};
    for (const Case& c : cases) {
        box.activate(far, {255, 0, 0, 0}, c.mode);
        box.setActive(c.active);
        node->unregisterWindow(3);
        glm::dvec4 eye(0, 0, 0, 1);
        // skipLod is on, so only the clip box decides.
        node->checkVisibility(3, planes.p, eye, 1000, 30, kHalfFov60, box, true, c.ignoreClip);
        EXPECT_EQ(node->isVisible(3), c.visible) << "active " << c.active << " mode " << c.mode;
    }
}

TEST(FrustumTest, PlanesOfAClipMatrixAreNormalisedInTheirOrder) {
    double planes[24];
    Frustum::extractPlanes(glm::dmat4(1.0), planes);
    // The identity clip matrix gives left, right, bottom, top, near and far as a unit axis with d
    // = 1.
    const double expected[24] = {1, 0, 0, 1, -1, 0, 0, 1, 0, 1, 0, 1, 0, -1, 0, 1, 0, 0, 1, 1, 0, 0, -1, 1};
    for (int i = 0; i < 24; ++i) EXPECT_DOUBLE_EQ(planes[i], expected[i]) << i;
    glm::dmat4 scaled(1.0);
    scaled[0][0] = 2.0;
    Frustum::extractPlanes(scaled, planes);
    EXPECT_DOUBLE_EQ(planes[0], 1.0);  // left: (2, 0, 0, 1) / 2
    EXPECT_DOUBLE_EQ(planes[3], 0.5);
    // Planes handed to publish are what copyPlanes reads back.
    Frustum::publish(planes);
    double copy[24];
    Frustum::copyPlanes(copy);
    EXPECT_EQ(copy[3], 0.5);
}

TEST(CameraJobTest, CallsForOneWindowLeaveOneWaitingJobAlsoForWindowZero) {
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    // This job occupies the pool, so every later camera job stays pending and can be counted.
    cachePool.AddJob([&started, released] {
        started.set_value();
        released.wait();
    });
    started.get_future().wait();
    const LoadFixtures::Camera c = LoadFixtures::lookAt({0, 0, 10}, {0, 0, 0});
    // Repeated calls for one window replace that window's waiting job instead of adding another.
    for (int window : {0, 0, 2, 2, 0}) setCamera(window, c.view, c.projection, c.eye, 1000, false, 60);
    setCamera(8, c.view, c.projection, c.eye, 1000, false, 60);   // no such window: ignored
    setCamera(-1, c.view, c.projection, c.eye, 1000, false, 60);  // ignored
    EXPECT_EQ(cachePool.getPendingCount(), 3);  // the blocker, window 0, window 2
    EXPECT_EQ(CameraJob::jobKey(0), 1u);
    // Releasing the blocker first lets WaitAll return.
    release.set_value();
    cachePool.WaitAll();
}

}  // namespace
