// The renderer and a load job hand a batch over while both run: the job
// swaps in new vertices and raises the ready flag under the batch mutex, the
// host thread uploads and clears it under the same mutex. Under
// ThreadSanitizer this shows any read of the data, the byte size or the flag
// outside the mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <shared_mutex>
#include <thread>

#include "FerroxEngine.h"
#include "support/RenderScene.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"

namespace {

TEST(RenderConcurrency, UploadsWhileALoadJobRefillsTheBatch) {
    if (!RenderFixture::context()) GTEST_SKIP() << "no surfaceless EGL";
    KtrFixtureWriter::Point p;
    p.x = p.y = p.z = 1.0;
    p.r = 200;
    RenderScene scene;
    const int id = scene.load({p});
    ASSERT_EQ(id, 0);
    scene.updateCamera();

    GPUBatch* batch = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        batch = &findPointCloud(id)->getKTR()->getRootNode()->getGPUBatch(0);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> published{0};
    // Refills with 1 to 64 copies of the point, as a load job of another
    // window would, until the host has drawn its frames.
    std::thread loader([&] {
        unsigned char vertex[20] = {};
        {
            std::lock_guard<std::mutex> lock(batch->mutex);
            std::memcpy(vertex, batch->data, sizeof vertex);
        }
        for (int n = 1; !stop.load(); n = n % 64 + 1) {
            auto* buffer = new unsigned char[size_t(n) * 20];
            for (int i = 0; i < n; ++i) std::memcpy(buffer + i * 20, vertex, 20);
            batch->publish(buffer, n * 20);
            published.fetch_add(1);
            std::this_thread::yield();
        }
    });
    for (int frame = 0; frame < 40; ++frame) {
        const auto drawn = scene.draw();
        ASSERT_TRUE(drawn.ppm.ok);
        EXPECT_EQ(drawn.ppmAt(RenderScene::SIZE / 2, RenderScene::SIZE / 2)[0], 200);
    }
    stop.store(true);
    loader.join();
    EXPECT_GT(published.load(), 0);
}

}  // namespace
