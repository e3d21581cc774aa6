// reset on one thread against host calls on another that wait on a slow
// service: every remote request of the engine ends, so neither reset nor
// the other call is held by the server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FerroxEngine.h"
#include "support/CloudServiceImitation.h"
#include "support/TestTime.h"

namespace {

using Imitation = CloudServiceImitation;
using Clock = std::chrono::steady_clock;

TEST(LifecycleConcurrency, ResetEndsAListThatAnotherThreadWaitsOn) {
    Imitation service;
    ASSERT_EQ(service.connectLoggedIn(), 0);
    // 20,000 bytes announced at about 1,300 B/s: 11 s a try.
    service.setRoute("/ListFiles/", [](const httplib::Request&) {
        return Imitation::trickled(200, Imitation::value("{\"Contents\":[]}").body, 20000, 1300);
    });
    std::atomic<bool> listed{false};
    std::thread host([&] {
        listNimbrelFiles();
        listed = true;
    });
    ASSERT_TRUE(TestTime::waitUntil([&] { return service.count("/ListFiles/") == 1; }));
    reset();
    const bool endedSoon = TestTime::waitUntil([&] { return listed.load(); }, std::chrono::seconds(3));
    host.join();
    EXPECT_TRUE(endedSoon);
    EXPECT_EQ(service.count("/ListFiles/"), 1u);

    // Requests go out again once reset has returned.
    service.setRoute("/ListFiles/", [](const httplib::Request&) { return Imitation::value("{\"Contents\":[]}"); });
    listNimbrelFiles();
    EXPECT_GT(service.count("/ListFiles/"), 1u);
}

}  // namespace
