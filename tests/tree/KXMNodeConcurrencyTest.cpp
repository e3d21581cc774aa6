// Camera jobs of two windows rebuild a voxel model's instances while the
// host thread uploads them as the renderer does, and then closes the model.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <functional>
#include <thread>

#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "support/KxmFixtureWriter.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"
#include "tree/KTR.h"
#include "tree/KXMNode.h"
#include "tree/PointClouds.h"

namespace {

const double BOX[6] = {0, 0, 0, 64, 64, 64};

// Opens the model at full detail; its id, or -1.
int openModel(const TempFile& file) {
    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(file.widePath().c_str());
    testing::internal::GetCapturedStdout();
    if (id >= 0) LoadFixtures::setDetail(id, 100);
    return id;
}

// Host calls of setCamera for windows 0 and 3 until stop, orbiting a model
// in box 0..64, near and far: the drawn set keeps changing.
void orbitCameras(const std::atomic<bool>& stop) {
    for (int i = 0; !stop.load(); ++i) {
        const double angle = i * 0.3, distance = 100.0 * (1 + i % 40);
        const LoadFixtures::Camera c =
            LoadFixtures::lookAt({32 + distance * std::cos(angle), 32 + distance * std::sin(angle), 40}, {32, 32, 32});
        setCamera(i % 2 == 0 ? 0 : 3, c.view, c.projection, c.eye, 800, false, 60);
        std::this_thread::yield();
    }
}

TEST(KXMNodeConcurrencyTest, CameraJobsRebuildWhileTheHostUploadsAndCloses) {
    TempFile file("model.kxm", KxmFixtureWriter::completeTree(BOX, 1023).bytes());
    const int id = openModel(file);
    ASSERT_GE(id, 0);

    std::atomic<bool> stop{false};
    std::thread cameras(orbitCameras, std::ref(stop));
    // The renderer's side: take each window's ready instances under the
    // batch mutex and clear the flag.
    long uploads = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (uploads < 30 && std::chrono::steady_clock::now() < deadline) {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        PointCloud* cloud = findPointCloud(id);
        auto* model = dynamic_cast<KXMNode*>(cloud->getKTR()->getRootNode().get());
        for (int window : {0, 3}) {
            model->isVisible(window);
            GPUBatch& batch = model->getGPUBatch(window);
            std::lock_guard<std::mutex> batchLock(batch.mutex);
            if (batch.ready.load()) {
                volatile unsigned char sink = batch.byteSize > 0 ? batch.data[batch.byteSize - 1] : 0;
                (void)sink;
                batch.ready.store(false);
                ++uploads;
            }
        }
    }
    testing::internal::CaptureStdout();
    closePointCloud(id);
    testing::internal::GetCapturedStdout();
    stop.store(true);
    cameras.join();
    cachePool.WaitAll();
    EXPECT_GT(uploads, 0);
}

// Host threads count, pick and collect while camera jobs rewrite the
// visibility bytes.
TEST(KXMNodeConcurrencyTest, PickingWhileCameraJobsRun) {
    TempFile file("model.kxm", KxmFixtureWriter::completeTree(BOX, 1023).bytes());
    const int id = openModel(file);
    ASSERT_GE(id, 0);

    std::atomic<bool> stop{false};
    std::thread cameras(orbitCameras, std::ref(stop));
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int found = 0, tries = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i, ++tries) {
        EXPECT_LE(getWindowPointCount(i % 2 == 0 ? 0 : 3), 512);  // at most every leaf
        const double position[3] = {double(i % 64), 32, 10};
        double point[4] = {0, 0, 0, 1e300};
        char attributes[5];
        if (findWorldPoint(identity, identity, position, point, attributes) == id) ++found;
    }
    stop.store(true);
    cameras.join();
    cachePool.WaitAll();
    testing::internal::CaptureStdout();
    closePointCloud(id);
    testing::internal::GetCapturedStdout();
    // Voxels are found whether or not a window shows them.
    EXPECT_EQ(found, tries);
}

}  // namespace
