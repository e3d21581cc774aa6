// Collision tests of two clouds in both roles at once, beside a mesh test
// and a camera that loads and unloads the same nodes: every call finds what
// it finds alone, and nothing deadlocks or races (run under ThreadSanitizer).

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "edit/CollisionScenes.h"
#include "support/LoadFixtures.h"
#include "support/SceneCloud.h"
#include "tree/KTRNode.h"

using namespace collision;

namespace {

TEST(CollisionConcurrencyTest, BothRolesAtOnceBesideLoadsFindWhatEachFindsAlone) {
    SceneCloud scene;
    for (double z : {0.0, 0.004})
        for (int k = 0; k < 4; ++k) scene.addGrid(0.0003 * k, 0.0002 * k, 0.6, 0.6, 0.01, z);
    ASSERT_TRUE(scene.build("pair.ktr"));
    const int a = scene.open();
    const int b = scene.open();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // The matrix is column-major, so B moves 0.3 along x: both grids span x from 0 to 0.6, and B
    // then covers 0.3 to 0.9, overlapping A over 0.3 to 0.6.
    const double shifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.3, 0, 0, 1};
    setPointCloudPosition(b, shifted);
    // The corner at 0.1013 keeps the triangle's vertices off the 0.01 grid lines.
    const std::vector<double> triangle = rightTriangle(0.1013, 0.1013, 0.0, 0.4);

    // These reference hits are taken alone, before any camera has loaded nodes.
    const std::vector<Hit> ab = cloudCollision(a, b);
    const std::vector<Hit> ba = cloudCollision(b, a);
    const std::vector<Hit> mesh = meshCollision(a, triangle);
    ASSERT_FALSE(ab.empty());
    ASSERT_FALSE(ba.empty());
    ASSERT_FALSE(mesh.empty());

    const LoadFixtures::Camera at = LoadFixtures::lookAt({0.45, -1.5, 1}, {0.45, 0.3, 0});
    // The second camera looks toward y = -10, away from both clouds.
    const LoadFixtures::Camera away = LoadFixtures::lookAt({0.45, -1.5, 1}, {0.45, -10, 0});
    // Loaded nodes are read from their batches: the same hits.
    setCamera(0, at.view, at.projection, at.eye, 1000, true, 60);
    int loadedNodes = 0;
    for (int i = 0; i < LoadFixtures::nodeCount(a); ++i) loadedNodes += LoadFixtures::node(a, i)->holdsData();
    // Without loaded nodes, the two checks below would not read from batches at all.
    ASSERT_GT(loadedNodes, 0);
    EXPECT_TRUE(sameHits(meshCollision(a, triangle), mesh));
    EXPECT_TRUE(sameHits(cloudCollision(a, b), ab));

    constexpr int ROUNDS = 3;
    // Each list is written only by its own thread, so the lists need no lock.
    std::vector<std::vector<Hit>> found[3];
    std::thread threads[] = {
        std::thread([&] {
            for (int i = 0; i < ROUNDS; ++i) found[0].push_back(cloudCollision(a, b));
        }),
        std::thread([&] {
            for (int i = 0; i < ROUNDS; ++i) found[1].push_back(cloudCollision(b, a));
        }),
        std::thread([&] {
            for (int i = 0; i < ROUNDS; ++i) found[2].push_back(meshCollision(a, triangle));
        }),
        std::thread([&] {
            // The camera alternates between the two views, loading and then unloading the nodes
            // while the collisions run. It ends on the away view, since i = 5 is odd.
            for (int i = 0; i < 2 * ROUNDS; ++i) {
                const LoadFixtures::Camera& c = i % 2 ? away : at;
                setCamera(0, c.view, c.projection, c.eye, 1000, true, 60);
            }
        }),
    };
    for (std::thread& t : threads) t.join();
    LoadFixtures::drainPools();

    // The index k pairs each list in found[k] with the result that call gave when run alone.
    const std::vector<Hit>* alone[] = {&ab, &ba, &mesh};
    for (int k = 0; k < 3; ++k)
        for (const std::vector<Hit>& hits : found[k]) EXPECT_TRUE(sameHits(hits, *alone[k])) << "call " << k;
    // The console output of reset is captured and thrown away.
    testing::internal::CaptureStdout();
    reset();
    testing::internal::GetCapturedStdout();
}

}  // namespace
