// Closing a cloud drops and waits for that cloud's own load jobs only: a
// local cloud closes at once while another, streamed cloud's node reads
// hang on a silent server, and the streamed cloud keeps its loads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "FerroxEngine.h"
#include "support/LoadFixtures.h"
#include "support/StreamingFixture.h"
#include "support/TempFile.h"
#include "support/TestTime.h"
#include "tree/GPUBatch.h"
#include "tree/KTRNode.h"

namespace {

size_t nodeRequests(LoopbackServer& server) {
    size_t n = 0;
    for (const std::string& t : server.targets()) n += t.find("?node=") != std::string::npos;
    return n;
}

bool allLoaded(int id) {
    for (int i = 0, n = LoadFixtures::nodeCount(id); i < n; ++i) {
        if (!LoadFixtures::node(id, i)->getGPUBatch(0).holdsData()) return false;
    }
    return true;
}

TEST(CloseCloudConcurrency, ClosingWaitsForItsOwnLoadsOnly) {
    StreamingFixture streamed(17, 4, 20);
    ASSERT_EQ(loadPointCloudNetwork(streamed.url().c_str()), 0);
    const double box[6] = {0, 0, 0, StreamingFixture::SIDE, StreamingFixture::SIDE, StreamingFixture::SIDE};
    const TempFile local("local.ktr", LoadFixtures::balancedTree(17, box, 4, 20, false).bytes());
    ASSERT_EQ(loadPointCloudFile(local.widePath().c_str()), 1);

    // The streamed cloud's node reads hang in the server.
    streamed.server().holdReplies();
    StreamingFixture::viewEverything(false);
    TestTime::waitUntil([&] { return nodeRequests(streamed.server()) > 0; });
    ASSERT_GT(nodeRequests(streamed.server()), 0u);

    auto closing = std::async(std::launch::async, [] { closePointCloud(1); });
    const bool closedAtOnce = closing.wait_for(TestTime::scaled(std::chrono::seconds(3))) == std::future_status::ready;
    EXPECT_TRUE(closedAtOnce) << "closing the local cloud waited for the streamed cloud's reads";

    // Closing the streamed cloud does wait for its own reads.
    streamed.server().releaseReplies();
    closing.get();
    StreamingFixture::viewEverything(true);
    EXPECT_TRUE(allLoaded(0));
    LoadFixtures::node(0, 0)->unload(true);
    streamed.server().holdReplies();
    StreamingFixture::viewEverything(false);
    const size_t before = nodeRequests(streamed.server());
    TestTime::waitUntil([&] { return nodeRequests(streamed.server()) > before; });
    auto own = std::async(std::launch::async, [] { closePointCloud(0); });
    EXPECT_EQ(own.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    streamed.server().releaseReplies();
    EXPECT_EQ(own.wait_for(TestTime::scaled(std::chrono::seconds(10))), std::future_status::ready);
    reset();
}

}  // namespace
