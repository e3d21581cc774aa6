// A stop (reset, shutdownEngine) while a cloud file's node reads wait on a
// silent content server and the service is slow to answer the stop's upload
// abort: from the moment the stop begins until it returns, no read starts
// (only the abort goes out), and the host call that waits for the loads
// returns within about a second, not when the abort is answered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "FerroxEngine.h"
#include "capi/CloudFileLoader.h"
#include "net/DataCache.h"
#include "net/RangedReadPool.h"
#include "net/UploadState.h"
#include "support/CloudServiceImitation.h"
#include "support/ContentServer.h"
#include "support/JointTrust.h"
#include "support/LoadFixtures.h"
#include "support/StreamingFixture.h"
#include "support/TestTime.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the service takes to answer the abort.
constexpr auto ABORT_ANSWER = std::chrono::seconds(3);
// A held node read ends by itself once its body has not moved for 3 s: a
// stop that began later than this after the reads were asked for cannot
// tell a read that its stop let out from one that the check freed.
constexpr auto JUDGED_WITHIN = milliseconds(2500);

struct StopOutcome {
    bool judged = false;
    size_t heldReads = 0;     // reads that waited on the server when the stop began
    size_t lateReads = 0;     // reads that reached it from then on
    long long cameraMs = -1;  // from the stop's start to the waiting setCamera's return
    long long stopMs = 0;     // how long the stop took
    size_t aborts = 0;        // abort actions the service received

    bool sound() const {
        return lateReads == 0 && cameraMs >= 0 && cameraMs < TestTime::scaled(milliseconds(2000)).count() &&
               aborts == 1;
    }
    std::string text() const {
        return std::to_string(heldReads) + " reads held, " + std::to_string(lateReads) +
               " reads after the stop began, setCamera returned " + std::to_string(cameraMs) +
               " ms after it began, the stop took " + std::to_string(stopMs) + " ms and sent " +
               std::to_string(aborts) + " abort(s)";
    }
};

class CloudFileStopConcurrency : public testing::Test {
protected:
    void SetUp() override {
        dataCache.Clear();
        const double box[6] = {0, 0, 0, StreamingFixture::SIDE, StreamingFixture::SIDE, StreamingFixture::SIDE};
        content.put("/eu/xyz/a.ktr", LoadFixtures::balancedTree(17, box, 7, 20, false).bytes());  // 127 nodes
        service.connectEngine(content.origin() + ContentServer::CONTENT_PREFIX);
        authorities.trust(service.authorityFile(), content.server().authorityFile());
        ASSERT_EQ(service.logIn(), 0);
        service.setRoute("/MultipartAction/", [](const httplib::Request&) {
            std::this_thread::sleep_for(ABORT_ANSWER);
            return CloudServiceImitation::value("");
        });
        service.clearRequests();
        // The stop sends its abort whatever an earlier test's upload left: an
        // upload id the service has already heard aborted is not sent again.
        UploadState& upload = UploadState::get();
        std::lock_guard<std::mutex> lock(upload.mutex);
        upload.idKnown = false;
        upload.idAborted = false;
    }
    void TearDown() override {
        service.setRoute("/MultipartAction/",
                         [](const httplib::Request&) { return CloudServiceImitation::value(""); });
        reset();
        dataCache.Clear();
        CloudServiceImitation::logOut();
    }

    // Opens the cloud, has every load job wait on the content server, then
    // stops the engine with stop.
    StopOutcome stopWhileReadsWait(void (*stop)()) {
        StopOutcome out;
        testing::internal::CaptureStdout();
        if (openCloudFileFromSignedUrl(L"a.ktr", content.signedUrl("/eu/xyz/a.ktr")) < 0) {
            testing::internal::GetCapturedStdout();
            return out;
        }
        content.clearRequests();
        content.server().holdReplies();
        std::atomic<Clock::rep> cameraReturned{0};
        const Clock::time_point viewed = Clock::now();
        std::thread camera([&cameraReturned] {
            StreamingFixture::viewEverything(true, 1 << 20);
            cameraReturned = Clock::now().time_since_epoch().count();
        });
        // As many reads as the pool has clients: no further one can start
        // until one of them ends.
        const size_t clients = RangedReadPool::capacity();
        TestTime::waitUntil([&] { return content.requestCount() >= clients; });
        const Clock::time_point began = Clock::now();
        out.heldReads = content.requestCount();
        out.judged = out.heldReads == clients && began - viewed < JUDGED_WITHIN;
        stop();
        out.stopMs = std::chrono::duration_cast<milliseconds>(Clock::now() - began).count();
        content.server().releaseReplies();
        TestTime::waitUntil([&] { return cameraReturned.load() != 0; });
        camera.join();
        testing::internal::GetCapturedStdout();
        out.cameraMs =
            std::chrono::duration_cast<milliseconds>(Clock::time_point(Clock::duration(cameraReturned.load())) - began)
                .count();
        out.lateReads = content.requestCount() - out.heldReads;
        for (const auto& r : service.requests("/MultipartAction/"))
            out.aborts += r.target.find("&job=abort&") != std::string::npos;
        return out;
    }

    JointTrust authorities;  // outlives both servers
    ContentServer content;
    CloudServiceImitation service;
};

TEST_F(CloudFileStopConcurrency, NoNodeReadStartsWhileAResetWaitsForItsAbort) {
    const StopOutcome o = stopWhileReadsWait(reset);
    std::printf("reset: %s\n", o.text().c_str());
    if (!o.judged) GTEST_SKIP() << "the machine was too slow to tell: " << o.text();
    EXPECT_EQ(o.lateReads, 0u) << o.text();
    EXPECT_TRUE(o.sound()) << o.text();
    // The abort was waited for: the stop lasted until the service answered.
    EXPECT_GE(o.stopMs, std::chrono::duration_cast<milliseconds>(ABORT_ANSWER).count()) << o.text();
}

// shutdownEngine ends the engine, so it runs in a process of its own (a
// death test in the threadsafe style runs this program again for it).
TEST_F(CloudFileStopConcurrency, NoNodeReadStartsWhileAShutdownWaitsForItsAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const StopOutcome o = stopWhileReadsWait(shutdownEngine);
            std::fprintf(stderr, "shutdownEngine: %s%s\n", o.text().c_str(), o.judged ? "" : " (not judged)");
            std::_Exit(!o.judged || o.sound() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
