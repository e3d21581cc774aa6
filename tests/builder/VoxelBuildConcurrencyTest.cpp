// The voxel builder fed from several host threads at once, and cancelled
// while its compile runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "support/VoxelFeed.h"

namespace {

// Min corner first, then max: 64 by 32 by 16.
const double BOX[6] = {0, 0, 0, 64, 32, 16};

// The last thread also takes the remainder of the division. For example, 20,000 points over 4
// threads gives 5,000 each; one thread takes them all.
std::vector<uint8_t> buildWithThreads(const VoxelFeed& feed, int threads) {
    TempFile out("threads.kxm", {});
    EXPECT_TRUE(VoxelFeed::create(out, BOX, 2, 0.5f, static_cast<long long>(feed.size())));
    std::vector<std::thread> feeders;
    const size_t share = feed.size() / size_t(threads);
    for (int t = 0; t < threads; ++t) {
        const size_t first = share * size_t(t);
        const size_t count = t + 1 == threads ? feed.size() - first : share;
        // Small calls, so that the threads really interleave.
        feeders.emplace_back([&feed, first, count] {
            // Calls of at most 97 points; 5,000 is 51 calls of 97, then one of 53.
            for (size_t at = first; at < first + count; at += 97)
                EXPECT_TRUE(feed.feed(at, std::min<size_t>(97, first + count - at)));
        });
    }
    for (auto& t : feeders) t.join();
    // Progress 0 counts collected points; each must arrive whatever the interleaving.
    EXPECT_EQ(getKTRProgress(0), static_cast<long long>(feed.size()));
    testing::internal::CaptureStdout();
    std::vector<uint8_t> bytes = VoxelFeed::finish(out);
    testing::internal::GetCapturedStdout();
    return bytes;
}

TEST(VoxelBuildConcurrencyTest, FourFeedingThreadsWriteTheSameBytesAsOne) {
    const VoxelFeed feed = VoxelFeed::random(BOX, 20000, 11);
    const std::vector<uint8_t> one = buildWithThreads(feed, 1);
    const std::vector<uint8_t> four = buildWithThreads(feed, 4);
    ASSERT_GT(one.size(), 124u);
    // Equal bytes show the model does not depend on the order in which points arrived.
    EXPECT_EQ(one, four);
}

TEST(VoxelBuildConcurrencyTest, CancelDuringTheCompileLeavesNoModelOrAWholeOne) {
    const VoxelFeed feed = VoxelFeed::random(BOX, 50000, 5);
    // A 0 or 1000 µs delay cancels at different moments of the compile.
    for (int delayUs : {0, 1000}) {
        TempFile out("cancelled.kxm", {});
        ASSERT_TRUE(VoxelFeed::create(out, BOX, 2, 0.25f, 50000));
        ASSERT_TRUE(feed.feed(0, feed.size()));
        testing::internal::CaptureStdout();
        indexKTR(0, 0, 0, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        cancelKTR();
        // Waits for the job on the engine's pool before the output is read.
        ktrCache.WaitAll();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(getKTRProgress(2), 0);
        const std::vector<uint8_t> bytes = out.read();
        if (!bytes.empty()) {
            // The job finished before the cancel: then the model is whole.
            uint64_t length = 0;
            ASSERT_GE(bytes.size(), 124u);
            // Bytes 84 to 91 hold the model's length; a whole file's length equals its size.
            std::memcpy(&length, bytes.data() + 84, 8);
            EXPECT_EQ(length, bytes.size()) << delayUs;
        }
        // After the cancel, feeding fails.
        EXPECT_FALSE(feed.feed(0, 1));  // nothing collects any more
    }
}

}  // namespace
