// The streaming client under many threads: the keep-alive pool's limit, a
// pool whose claims never wait, and two streamed clouds of two servers while one of them is closed mid-load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "core/Cores.h"
#include "net/ConnectionPool.h"
#include "net/Network.h"
#include "net/RequestLimits.h"
#include "support/LoadFixtures.h"
#include "support/SelectionProbe.h"
#include "support/StreamingFixture.h"
#include "support/TestTime.h"
#include "tree/KTRNode.h"

namespace {

TEST(NetConcurrency, NoMoreThanMaxCoresRequestsInFlight) {
    LoopbackServer server;
    server.setDelay(std::chrono::milliseconds(15));
    server.setHandler([](const httplib::Request&, httplib::Response& res) { res.set_content("abcd", "text/plain"); });
    Network network(server.url("/a.ktr"));
    const int cores = hardwareThreads();
    const int callers = 3 * cores;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 4; ++k) {
                char out[4];
                if (network.processQuery("?node=" + std::to_string(t * 4 + k), out, 4) == 4) ++answered;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(answered.load(), callers * 4);
    EXPECT_EQ(server.targets().size(), static_cast<size_t>(callers * 4));
    EXPECT_LE(server.maxInFlight(), cores);
    if (cores > 1) EXPECT_GE(server.maxInFlight(), 2);
}

bool allLoaded(int id) {
    for (int i = 0, n = LoadFixtures::nodeCount(id); i < n; ++i) {
        if (!LoadFixtures::node(id, i)->getGPUBatch(0).holdsData()) return false;
    }
    return true;
}

size_t nodeRequests(LoopbackServer& server) {
    size_t n = 0;
    for (const std::string& t : server.targets()) n += t.find("?node=") != std::string::npos;
    return n;
}

TEST(NetConcurrency, ClosingOneStreamedCloudLeavesTheOtherLoading) {
    auto first = std::make_unique<StreamingFixture>(17, 5, 60);
    StreamingFixture second(18, 5, 60);
    first->server().setDelay(std::chrono::milliseconds(3));
    second.server().setDelay(std::chrono::milliseconds(3));
    ASSERT_EQ(loadPointCloudNetwork(first->url().c_str()), 0);
    ASSERT_EQ(loadPointCloudNetwork(second.url().c_str()), 1);

    // Both clouds are loading when the first one is closed: the first one's
    // node reads are held in its server until the close has begun.
    first->server().holdReplies();
    StreamingFixture::viewEverything(false);
    TestTime::waitUntil([&] { return nodeRequests(first->server()) > 0 && nodeRequests(second.server()) > 0; });
    ASSERT_GT(nodeRequests(first->server()), 0u) << "the first cloud never started loading";
    ASSERT_GT(nodeRequests(second.server()), 0u) << "the second cloud never started loading";
    EXPECT_FALSE(allLoaded(0)) << "the first cloud finished before it was closed: the race was not reached";
    // Released replies still take the server's delay each: the close meets
    // reads in flight and queued jobs.
    first->server().releaseReplies();
    closePointCloud(0);
    const size_t askedOfFirst = first->server().targets().size();
    first.reset();  // its server is gone too

    StreamingFixture::viewEverything(true);
    EXPECT_TRUE(allLoaded(1));

    // The survivor streams again after its data is dropped.
    LoadFixtures::node(1, 0)->unload(true);
    const size_t before = nodeRequests(second.server());
    StreamingFixture::viewEverything(true);
    EXPECT_TRUE(allLoaded(1));
    EXPECT_EQ(nodeRequests(second.server()) - before, static_cast<size_t>(LoadFixtures::nodeCount(1)));
    EXPECT_GT(askedOfFirst, 0u);
    reset();
}

// No host call waits on a server behind the engine lock: while one cloud's
// server trickles its info, another cloud's queries answer at once.
TEST(NetConcurrency, LocalCloudAnswersWhileAnotherCloudsServerTrickles) {
    StreamingFixture local(17, 2, 5);
    StreamingFixture slow(17, 2, 5);
    slow.server().setTrickle(slow.target("?info"), slow.handler().info(), std::chrono::milliseconds(300));
    const int id = loadPointCloudFile(local.file().widePath().c_str());
    ASSERT_EQ(id, 0);
    std::atomic<int> slowId{-2};
    std::thread loader([&] { slowId = loadPointCloudNetwork(slow.url().c_str()); });
    // The loader is inside its first request, which the server trickles.
    EXPECT_TRUE(TestTime::waitUntil([&] { return !slow.server().targets().empty(); })) << "the loader sent nothing";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(getPointCount(id), 15);
    EXPECT_LT(std::chrono::steady_clock::now() - start, TestTime::scaled(std::chrono::seconds(1)));
    EXPECT_EQ(slowId.load(), -2);  // still waiting on its server
    loader.join();
    EXPECT_EQ(slowId.load(), -1);
    reset();
}

// Load jobs stuck on a trickling server end by the node deadline, so closing
// the cloud (which waits for them) returns within it.
TEST(NetConcurrency, ClosingAStreamedCloudWithReadsInFlightReturnsWithinTheDeadline) {
    StreamingFixture fixture(17, 4, 60);
    ASSERT_EQ(loadPointCloudNetwork(fixture.url().c_str()), 0);
    for (int node = 0; node < LoadFixtures::nodeCount(0); ++node)
        fixture.server().setTrickle(fixture.target("?node=" + std::to_string(node)), fixture.handler().node(node),
                                    std::chrono::milliseconds(200));
    StreamingFixture::viewEverything(false);
    ASSERT_TRUE(TestTime::waitUntil([&] { return nodeRequests(fixture.server()) > 0; })) << "no node was read";
    const auto start = std::chrono::steady_clock::now();
    closePointCloud(0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(RequestLimits::node().slowSeconds) + TestTime::scaled(std::chrono::seconds(2)));
    EXPECT_EQ(getNodeCount(0), 0);
    reset();
}

// An owner that replaces its pool (a reset) while requests run on the old
// one: every request ends normally, and the old handles go with the last.
TEST(NetConcurrency, PoolReplacedWhileRequestsRunServesThemAll) {
    LoopbackServer server;
    server.setDelay(std::chrono::milliseconds(5));
    server.setReply("/a", "abcd");
    std::mutex ownerMutex;
    std::shared_ptr<ConnectionPool> pool = ConnectionPool::create(3);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int k = 0; k < 10; ++k) {
                std::shared_ptr<ConnectionPool> mine;
                {
                    std::lock_guard<std::mutex> lock(ownerMutex);
                    mine = pool;
                }
                char out[4];
                BodySink sink = BodySink::intoBuffer(out, 4);
                HttpRequest request;
                request.url = server.origin() + "/a";
                answered += mine->perform(request, sink).replied();
            }
        });
    }
    std::weak_ptr<ConnectionPool> first = pool;
    for (int reset = 0; reset < 5; ++reset) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> lock(ownerMutex);
        pool = ConnectionPool::create(3);
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(answered.load(), 60);
    EXPECT_TRUE(first.expired());
}

// A pool whose claims never wait: past its kept handles each claim gets one
// of its own, closed when released; waiting for it to be idle waits for the
// claims held then, not for one made later.
TEST(NetConcurrency, AnUnqueuedPoolNeverMakesAClaimWait) {
    std::shared_ptr<ConnectionPool> pool = ConnectionPool::createUnqueued(2);
    std::vector<ConnectionPool::Claim> claims;
    for (int i = 0; i < 4; ++i) claims.push_back(pool->claim());
    EXPECT_EQ(pool->getHandleCount(), 4u);
    claims.clear();
    EXPECT_EQ(pool->getHandleCount(), 2u);

    std::optional<ConnectionPool::Claim> held(pool->claim());
    std::atomic<bool> idle{false};
    std::thread waiter([&] {
        pool->waitIdle();
        idle = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(idle);
    ConnectionPool::Claim later = pool->claim();
    held.reset();
    EXPECT_TRUE(TestTime::waitUntil([&] { return idle.load(); }, std::chrono::seconds(5)));
    { ConnectionPool::Claim ended = std::move(later); }
    waiter.join();
}

// A box selection that reads a streamed cloud's nodes from a trickling server
// holds no engine lock meanwhile: a local cloud opens and closes at once; and
// the local cloud closed under the running call is not written afterwards,
// though the call had gathered it and paints what it reaches.
// Loader and close lines are kept out of the log (and gtest's own lines
// are not captured with them).
template <typename Fn>
auto quietly(Fn&& fn) {
    testing::internal::CaptureStdout();
    auto result = fn();
    testing::internal::GetCapturedStdout();
    return result;
}

TEST(NetConcurrency, LocalCloudsOpenAndCloseWhileABoxSelectionWaitsOnAServer) {
    StreamingFixture slow(17, 2, 5);
    StreamingFixture local(17, 2, 5);
    const std::string rootBody = slow.handler().node(0);
    // About 1.5 s per request for the root's points.
    slow.server().setTrickle(slow.target("?node=0"), rootBody, std::chrono::milliseconds(50), rootBody.size() / 30 + 1);
    ASSERT_EQ(quietly([&] { return loadPointCloudNetwork(slow.url().c_str()); }), 0);
    ASSERT_EQ(quietly([&] { return loadPointCloudFile(local.file().widePath().c_str()); }), 1);
    const auto before = local.file().read();

    const double side = StreamingFixture::SIDE;
    const auto box = SelectionProbe::box(glm::dvec3(side * 0.4, side / 2, side / 2),
                                         {glm::dvec3(1, 0, 0), glm::dvec3(0, 1, 0), glm::dvec3(0, 0, 1)},
                                         glm::dvec3(side * 0.2, side, side));
    const unsigned char red[3] = {255, 0, 0};
    activateColourProcess(red, 100, 100);
    std::atomic<bool> finished{false};
    std::thread selection([&] {
        selectPointsByVolume(box.data(), 15, false, false);
        finished = true;
    });
    EXPECT_TRUE(TestTime::waitUntil([&] { return nodeRequests(slow.server()) > 0; })) << "no node was read";

    const auto start = std::chrono::steady_clock::now();
    // A read-only second opening, then both closed.
    const int again = quietly([&] { return loadPointCloudFile(local.file().widePath().c_str()); });
    EXPECT_EQ(again, 2);
    quietly([&] {
        closePointCloud(again);
        closePointCloud(1);
        return 0;
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, TestTime::scaled(std::chrono::milliseconds(800)));
    EXPECT_FALSE(finished.load()) << "the server answered before the clouds were closed";
    selection.join();
    // The call reached the closed cloud after its close: nothing was painted.
    EXPECT_EQ(local.file().read(), before);
    EXPECT_EQ(getPointCount(0), 15);
    quietly([] {
        reset();  // before the servers stop: it waits for open connections
        return 0;
    });
}

}  // namespace
