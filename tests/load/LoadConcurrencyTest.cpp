#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "support/CacheRecorder.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"

namespace {

// Two windows report cameras as fast as they can, turning towards and away
// from the cloud so that camera jobs load and unload at once, while the
// host closes the cloud under them. Every load must be matched by an unload
// once the cloud is gone, and no job may touch a node after it is freed.
TEST(LoadConcurrencyTest, CameraJobsLoadsAndCloseLeaveNothingLoaded) {
    CacheRecorder::install(false);
    const double box[6] = {0, 0, 0, 64, 32, 32};
    TempFile file("stress.ktr", LoadFixtures::balancedTree(17, box, 6, 40, true).bytes());
    const LoadFixtures::Camera at = LoadFixtures::lookAt({32, -60, 16}, {32, 16, 16});
    const LoadFixtures::Camera away = LoadFixtures::lookAt({32, -60, 16}, {32, -200, 16});

    int loads = 0;
    for (int round = 0; round < 12; ++round) {
        CacheRecorder::clear();
        const int id = loadPointCloudFile(file.widePath().c_str());
        ASSERT_GE(id, 0);
        LoadFixtures::setDetail(id, 100);
        std::atomic<bool> stop{false};
        std::vector<std::thread> hosts;
        for (int window : {0, 1}) {
            hosts.emplace_back([&, window] {
                for (int i = 0; !stop.load(); ++i) {
                    const LoadFixtures::Camera& c = (i + window) % 4 == 3 ? away : at;
                    setCamera(window, c.view, c.projection, c.eye, 1000, false, 60);
                    if (i % 16 == 15) unregisterWindow(window);
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 5));
        closePointCloud(id);
        stop.store(true);
        for (auto& t : hosts) t.join();
        LoadFixtures::drainPools();

        for (const auto& e : CacheRecorder::events()) loads += e.loaded ? 1 : 0;
        for (const auto& [node, balance] : CacheRecorder::balance())
            ASSERT_EQ(balance, 0) << "round " << round << " node " << node;
    }
    EXPECT_GT(loads, 0);
    CacheRecorder::clear();
}

}  // namespace
