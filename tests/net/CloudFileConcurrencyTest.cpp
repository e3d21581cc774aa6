// Cloud file reads from many threads at once: the shared pool's bound on
// requests in flight, a pool reset while reads run, and a whole cloud loaded
// by the disk pool through the node block cache.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "capi/CloudFileLoader.h"
#include "net/DataCache.h"
#include "net/RangedReadPool.h"
#include "support/ContentServer.h"
#include "support/LoadFixtures.h"
#include "support/StreamingFixture.h"
#include "tree/KTRNode.h"

namespace {

std::vector<uint8_t> cloudBytes(int levels, int pointsPerNode) {
    const double box[6] = {0, 0, 0, StreamingFixture::SIDE, StreamingFixture::SIDE, StreamingFixture::SIDE};
    return LoadFixtures::balancedTree(17, box, levels, pointsPerNode, false).bytes();
}

// Reads `reads` ranges of 64 bytes on each of `threads` threads; the number
// of reads that failed or brought wrong bytes.
int readFromThreads(const std::string& url, const std::vector<uint8_t>& bytes, int threads, int reads) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < reads; ++r) {
                const long long offset = 64LL * (t * reads + r) % (static_cast<long long>(bytes.size()) - 64);
                char out[64];
                const bool ok = RangedReadPool::readData(url, out, offset, 64);
                wrong += !ok || std::memcmp(out, bytes.data() + offset, 64) != 0;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    return wrong.load();
}

TEST(CloudFileConcurrency, NoMoreReadsInFlightThanThePoolHasClients) {
    ContentServer server;
    const std::vector<uint8_t> bytes = cloudBytes(5, 20);
    server.put("/a.ktr", bytes);
    server.server().setDelay(std::chrono::milliseconds(20));
    const int capacity = int(RangedReadPool::capacity());
    EXPECT_EQ(readFromThreads(server.signedUrl("/a.ktr"), bytes, 2 * capacity, 2), 0);
    EXPECT_LE(server.server().maxInFlight(), capacity);
    EXPECT_GE(server.server().maxInFlight(), std::min(capacity, 2));
}

TEST(CloudFileConcurrency, AResetWhileReadsRunDropsThePoolButNoRead) {
    ContentServer server;
    const std::vector<uint8_t> bytes = cloudBytes(5, 20);
    server.put("/a.ktr", bytes);
    const std::string url = server.signedUrl("/a.ktr");
    // Four reads reach the server and wait there; the pool is dropped under
    // them, and then they are answered on the connections they hold.
    server.server().holdReplies();
    std::atomic<int> wrong{0};
    std::thread readers([&] { wrong += readFromThreads(url, bytes, 4, 1); });
    while (server.requestCount() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    RangedReadPool::reset();
    server.server().releaseReplies();
    readers.join();
    EXPECT_EQ(wrong.load(), 0);
    // The next reads build a new pool.
    EXPECT_EQ(readFromThreads(url, bytes, 2, 2), 0);
}

int loadedNodes(int id) {
    int n = 0;
    for (int i = 0, count = LoadFixtures::nodeCount(id); i < count; ++i)
        n += LoadFixtures::node(id, i)->getGPUBatch(0).holdsData();
    return n;
}

TEST(CloudFileConcurrency, TheDiskPoolLoadsAWholeCloudAndThenReadsItFromTheCache) {
    dataCache.Clear();
    {
        ContentServer server;
        server.put("/a.ktr", cloudBytes(6, 40));
        const int id = openCloudFileFromSignedUrl(L"a.ktr", server.signedUrl("/a.ktr"));
        ASSERT_EQ(id, 0);
        StreamingFixture::viewEverything(true, 1 << 20);
        EXPECT_EQ(loadedNodes(id), 63);

        LoadFixtures::node(id, 0)->unload(true);
        server.clearRequests();
        StreamingFixture::viewEverything(true, 1 << 20);
        EXPECT_EQ(loadedNodes(id), 63);
        // Only node 0, whose reads are never cached, is asked for again.
        EXPECT_EQ(server.requestCount(), 1u);
        reset();
    }
    dataCache.Clear();
}

}  // namespace
