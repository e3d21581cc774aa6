/*
 * Checks that selection stays correct while nodes load and unload. A version-18 balanced tree is
 * loaded, and the sphere and cube counts are taken first with no other thread running. A camera
 * thread then keeps switching the view between the cloud and empty space, and a reader thread
 * keeps paging the selection. Meanwhile the main thread repeats select, invert and clear rounds
 * and checks each count against those first answers. Once both threads are joined, the loaded
 * nodes' vertex bytes are compared with their selection bits, under each node's locks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"
#include "tree/KTRNode.h"

namespace {

// Camera jobs load and unload nodes as fast as a host can turn, and a second
// host thread reads the selection back, while the host selects: every
// selection must come out as it does on a still cloud, and every loaded
// node's vertices must show exactly its selected points.
TEST(SelectionConcurrencyTest, SelectionsBesideLoadJobsAndReaders) {
    const double box[6] = {0, 0, 0, 64, 32, 32};
    TempFile file("select.ktr", LoadFixtures::balancedTree(18, box, 6, 40, true).bytes());
    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(file.widePath().c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(id, 0);
    LoadFixtures::setDetail(id, 100);
    const double sphere[4] = {20, 16, 16, 11};
    const double cube[15] = {40, 10, 10, 1, 0, 0, 9, 0, 1, 0, 30, 0, 0, 1, 7};
    // The still cloud's answers.
    selectPointsByVolume(sphere, 4, false, false);
    const long long inSphere = getSelectedPointsCount();
    clearSelectedPoints();
    selectPointsByVolume(cube, 15, false, false);
    const long long inCube = getSelectedPointsCount();
    clearSelectedPoints();
    ASSERT_GT(inSphere, 0);
    ASSERT_GT(inCube, 0);

    const LoadFixtures::Camera at = LoadFixtures::lookAt({32, -60, 16}, {32, 16, 16});
    const LoadFixtures::Camera away = LoadFixtures::lookAt({32, -60, 16}, {32, -200, 16});
    std::atomic<bool> stop{false};
    std::thread camera([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Every fourth turn looks away from the cloud, so nodes that the other views loaded
            // are let go again.
            const LoadFixtures::Camera& c = i % 4 == 3 ? away : at;
            setCamera(0, c.view, c.projection, c.eye, 1000, false, 60);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::thread reader([&] {
        std::vector<double> xyz(300);
        std::vector<char> attributes(500);
        while (!stop.load()) {
            const long long n = getSelectedPointsCount();
            // Each read takes a page of up to 100 points from the middle of the selection; 300
            // doubles and 500 bytes hold 100 points at 3 coordinates and 5 attribute bytes each.
            getSelectedPoints(xyz.data(), attributes.data(), n / 2, 100);
        }
    });
    // The round selects the sphere and inverts, deselects the cube and inverts again, which leaves
    // sphere plus cube selected. Deselecting the sphere must then leave exactly the cube's count,
    // which holds only while the two shapes share no point.
    for (int round = 0; round < 20; ++round) {
        selectPointsByVolume(sphere, 4, false, false);
        EXPECT_EQ(getSelectedPointsCount(), inSphere) << round;
        invertSelectedPoints();
        selectPointsByVolume(cube, 15, true, false);
        invertSelectedPoints();
        selectPointsByVolume(sphere, 4, true, false);
        EXPECT_EQ(getSelectedPointsCount(), inCube) << round;
        clearSelectedPoints();
        selectAllPoints();
        EXPECT_EQ(getSelectedPointsCount(), getPointCount(id)) << round;
        clearSelectedPoints();
    }
    // Leaves a partial selection, so the vertex check below sees both marked and unmarked points.
    selectPointsByVolume(sphere, 4, false, false);
    stop.store(true);
    camera.join();
    reader.join();
    setCamera(0, at.view, at.projection, at.eye, 1000, true, 60);  // something loaded to look at
    // Waits out the jobs still pending, so no batch changes while it is read below.
    LoadFixtures::drainPools();

    int loadedNodes = 0;
    for (long long n = 0; n < LoadFixtures::nodeCount(id); ++n) {
        KTRNode* node = LoadFixtures::node(id, n);
        // The node lock is taken before the batch lock; a node with no batch, or a batch with no
        // data, is not loaded and is skipped.
        std::lock_guard<std::mutex> lock(node->nodeMutex);
        GPUBatch* batch = node->existingBatch();
        if (batch == nullptr) continue;
        std::lock_guard<std::mutex> batchLock(batch->mutex);
        if (batch->data == nullptr) continue;
        ++loadedNodes;
        const std::vector<bool> bits = node->getSelectionBits();
        // Each vertex takes 20 bytes and byte 17 carries its selection mark. A vertex with no
        // matching entry in the bits must read as unselected.
        for (int i = 0; i < batch->byteSize / 20; ++i) {
            const bool selected = size_t(i) < bits.size() && bits[size_t(i)];
            ASSERT_EQ(batch->data[20 * i + 17], selected ? 1 : 0) << "node " << n << " point " << i;
        }
    }
    EXPECT_GT(loadedNodes, 0);
    // Closing prints to stdout; capturing it keeps that out of the test log.
    testing::internal::CaptureStdout();
    closePointCloud(id);
    testing::internal::GetCapturedStdout();
}

}  // namespace
