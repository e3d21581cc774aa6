#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"

namespace {

// The host searches and pages while camera jobs load nodes and unload them
// again under it (the camera turns towards and away from the cloud). Every
// search reads each node's vertices under its batch mutex: ThreadSanitizer
// sees no race, and whatever is found is a point of the fixture.
TEST(PickingConcurrencyTest, SearchesWhileNodesLoadAndUnload) {
    const double box[6] = {0, 0, 0, 64, 32, 32};
    TempFile file("picking.ktr", LoadFixtures::balancedTree(17, box, 6, 40, false).bytes());
    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(file.widePath().c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_GE(id, 0);
    LoadFixtures::setDetail(id, 100);
    const LoadFixtures::Camera at = LoadFixtures::lookAt({32, -60, 16}, {32, 16, 16});
    const LoadFixtures::Camera away = LoadFixtures::lookAt({32, -60, 16}, {32, -200, 16});

    std::atomic<bool> stop{false};
    std::thread host([&] {
        for (int i = 0; !stop.load(); ++i) {
            const LoadFixtures::Camera& c = i % 3 == 2 ? away : at;
            setCamera(0, c.view, c.projection, c.eye, 1000, false, 60);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    int hits = 0;
    std::vector<double> xyz(3 * 64);
    std::vector<char> attributes(5 * 64);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        const double position[3] = {double(i % 64), 16.0, double(i % 32)};
        double point[4] = {0, 0, 0, 1.0e300};
        char found[5] = {};
        if (findWorldPoint(at.view, at.projection, position, point, found) == id) {
            ++hits;
            ASSERT_EQ(found[3], char(200));
            ASSERT_EQ(found[4], 2);
            for (int axis = 0; axis < 3; ++axis) {
                ASSERT_GE(point[axis], box[axis]);
                ASSERT_LE(point[axis], box[axis + 3]);
            }
        }
        getWindowPointCount(0);
        getWindowPoints(0, xyz.data(), attributes.data(), i % 100, 64);
    }
    stop.store(true);
    host.join();
    LoadFixtures::drainPools();
    testing::internal::CaptureStdout();
    closePointCloud(id);
    testing::internal::GetCapturedStdout();
    EXPECT_GT(hits, 0);
}

}  // namespace
