// An upload's parts, the host polling its progress and aborting it from
// another thread, and a reset, all at once: the abort must reach the upload
// once, the progress must never fall, and no thread may outlive reset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "net/S3Utils.h"
#include "support/UploadFixture.h"

namespace {

using UploadConcurrency = UploadFixture;

TEST_F(UploadConcurrency, AbortFromAnotherThreadWhileTheHostPolls) {
    makeFile(3 * S3Utils::UPLOAD_PART_SIZE);
    storage.failPartOnce(2);
    ASSERT_TRUE(startUpload());
    std::atomic<bool> done{false};
    std::vector<float> samples;
    std::thread poller([&] {
        // One sample after done too: the upload has ended by then.
        for (bool last = false; !last;) {
            last = done;
            samples.push_back(getNimbrelUploadProgress());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread aborter([&] {
        storage.waitForPart(1);
        abortNimbrelUpload();
    });
    aborter.join();
    const std::vector<float> tail = followToEnd();
    done = true;
    poller.join();
    EXPECT_TRUE(risesToOne(samples));
    EXPECT_TRUE(risesToOne(tail));
    const std::string abort = std::string("abort scan.ktr ") + StorageImitation::UPLOAD_ID;
    EXPECT_EQ(storage.count(abort), 1u);
    EXPECT_EQ(storage.count("complete"), 0u);
    EXPECT_EQ(storage.mismatches(), 0);

    // A new upload, reset from another thread while it runs.
    storage.clearEvents();
    storage.holdPart(3);
    ASSERT_TRUE(startUpload());
    ASSERT_TRUE(storage.waitForPart(3));
    std::thread resetter([] { reset(); });
    resetter.join();
    EXPECT_EQ(getNimbrelUploadProgress(), 1.0f);
    EXPECT_EQ(storage.count(abort), 1u);
}

}  // namespace
