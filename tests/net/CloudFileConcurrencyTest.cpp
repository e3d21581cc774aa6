// Cloud file reads from many threads at once: the shared pool's bound on
// requests in flight, a pool reset while reads run, a reset while a cloud
// file is opened (reading, or waiting for the engine lock), and a whole
// cloud loaded by the disk pool through the node block cache.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "capi/CloudFileLoader.h"
#include "net/DataCache.h"
#include "net/RangedReadPool.h"
#include "net/RequestStop.h"
#include "support/ContentServer.h"
#include "support/LoadFixtures.h"
#include "support/StreamingFixture.h"
#include "support/TestTime.h"
#include "tree/KTRNode.h"
#include "tree/PointClouds.h"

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

// A content server that answers ranges of bytes exactly, but holds the
// request numbered `stalled` (from 0) until released: a server that went
// silent in the middle of an open.
class StallingServer {
public:
    StallingServer(const std::vector<uint8_t>& bytes, size_t stalled) {
        server.server().setHandler([this, &bytes, stalled](const httplib::Request& request, httplib::Response& response) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (served++ == stalled) releasedChanged.wait(lock, [this] { return released; });
            }
            long long first = 0, last = 0;
            std::sscanf(request.get_header_value("Range").c_str(), "bytes=%lld-%lld", &first, &last);
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                     std::to_string(bytes.size()));
            response.set_header("ETag", "\"v1\"");
            response.set_content(std::string(bytes.begin() + first, bytes.begin() + last + 1),
                                 "application/octet-stream");
        });
    }
    ~StallingServer() { release(); }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        releasedChanged.notify_all();
    }

    ContentServer server;

private:
    std::mutex mutex;  // guards the two below
    std::condition_variable releasedChanged;
    size_t served = 0;
    bool released = false;
};

// A reset while a cloud file is opened ends the open, as failed: the read
// that runs ends, no further try follows it, and no later read of the open
// (the node table after the header) goes out once the reset has returned.
TEST(CloudFileConcurrency, AResetEndsACloudFileOpenAndNothingIsSentAfterIt) {
    const std::vector<uint8_t> bytes = cloudBytes(5, 20);
    for (const size_t stalled : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(stalled == 0 ? "stopped in the header read" : "stopped in the node table read");
        StallingServer stalling(bytes, stalled);
        ContentServer& server = stalling.server;
        std::atomic<int> id{-2};
        std::atomic<std::chrono::steady_clock::time_point> returned{};
        std::thread opening([&] {
            testing::internal::CaptureStdout();
            id = openCloudFileFromSignedUrl(L"a.ktr", server.signedUrl("/a.ktr"));
            returned = std::chrono::steady_clock::now();
            testing::internal::GetCapturedStdout();
        });
        const bool asked = TestTime::waitUntil([&] { return server.requestCount() > stalled; });
        reset();
        const auto stopped = std::chrono::steady_clock::now();
        const size_t sentBeforeTheStopReturned = server.requestCount();
        opening.join();
        stalling.release();
        ASSERT_TRUE(asked);
        EXPECT_EQ(id.load(), -1);
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(returned.load() - stopped);
        EXPECT_LT(late, TestTime::scaled(std::chrono::seconds(2))) << late.count() << " ms";
        EXPECT_EQ(server.requestCount() - sentBeforeTheStopReturned, 0u);
        EXPECT_EQ(sentBeforeTheStopReturned, stalled + 1);
    }
}

// An open that has read its header and node table and waits for the engine
// lock (another thread's call holds it) when a reset begins gets no id: the
// reset closes every cloud, and one added behind it would outlive the reset
// or reach the host closed.
TEST(CloudFileConcurrency, AnOpenWaitingForTheEngineLockWhenAResetBeginsFails) {
    ContentServer server;
    server.put("/a.ktr", cloudBytes(5, 20));
    StreamingFixture streamed(17, 5, 20);
    const struct {
        const char* kind;
        std::function<int()> open;
        std::function<size_t()> requests;
    } openers[] = {
        {"a cloud file", [&] { return openCloudFileFromSignedUrl(L"a.ktr", server.signedUrl("/a.ktr")); },
         [&] { return server.requestCount(); }},
        {"a streamed cloud", [&] { return loadPointCloudNetwork(streamed.url().c_str()); },
         [&] { return streamed.server().requests().size(); }},
    };
    for (const auto& o : openers) {
        SCOPED_TRACE(o.kind);
        std::mutex gate;  // guards letGo
        std::condition_variable letGoChanged;
        bool letGo = false;
        std::atomic<bool> holding{false};
        std::thread holder([&] {
            std::shared_lock<std::shared_mutex> lock(mutex_);
            holding = true;
            std::unique_lock<std::mutex> wait(gate);
            letGoChanged.wait(wait, [&] { return letGo; });
        });
        while (!holding) std::this_thread::yield();
        testing::internal::CaptureStdout();
        std::atomic<int> id{-2};
        std::thread opening([&] { id = o.open(); });
        // The header and the node table (or tree) are asked for, and then
        // the open waits for the lock.
        const bool read = TestTime::waitUntil([&] { return o.requests() >= 2; });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::atomic<bool> resetDone{false};
        std::thread resetting([&] {
            reset();
            resetDone = true;
        });
        // The lock is let go once the reset has begun (it runs or is done).
        TestTime::waitUntil([&] { return resetDone || RequestStop::stopped(RequestStop::mark()); });
        {
            std::lock_guard<std::mutex> lock(gate);
            letGo = true;
        }
        letGoChanged.notify_all();
        holder.join();
        opening.join();
        resetting.join();
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(read);
        EXPECT_EQ(id.load(), -1);
        EXPECT_NE(printed.find("The cloud was not opened: the engine was reset meanwhile"), std::string::npos)
            << printed;
        EXPECT_EQ(getPointCount(0), 0);
        reset();
    }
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
