// A box selection that reads a streamed cloud's nodes from a trickling server
// holds no engine lock meanwhile: a local cloud opens and closes at once; and
// the local cloud closed under the running call is not written afterwards,
// though the call had gathered it and paints what it reaches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FerroxEngine.h"
#include "support/SelectionProbe.h"
#include "support/StreamingFixture.h"

namespace {

// Loader and close lines are kept out of the log (and gtest's own lines
// are not captured with them).
template <typename Fn>
auto quietly(Fn&& fn) {
    testing::internal::CaptureStdout();
    auto result = fn();
    testing::internal::GetCapturedStdout();
    return result;
}

size_t nodeRequests(LoopbackServer& server) {
    size_t n = 0;
    for (const std::string& target : server.targets()) n += target.find("?node=") != std::string::npos;
    return n;
}

TEST(SlowServerEditing, LocalCloudsOpenAndCloseWhileABoxSelectionWaitsOnAServer) {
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
    while (nodeRequests(slow.server()) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const auto start = std::chrono::steady_clock::now();
    // A read-only second opening, then both closed.
    const int again = quietly([&] { return loadPointCloudFile(local.file().widePath().c_str()); });
    EXPECT_EQ(again, 2);
    quietly([&] {
        closePointCloud(again);
        closePointCloud(1);
        return 0;
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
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
