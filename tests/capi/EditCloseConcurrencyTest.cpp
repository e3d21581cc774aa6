// A cloud closed from another thread while an edit call deletes from it:
// the call ends whole before the file is closed, or never starts on it, so
// the file reopened holds all of the deletion or none, and no journal is
// left beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"

namespace {

using Clock = std::chrono::steady_clock;

// The sphere is centred in the 0 to 64 fixture box, with radius 28.
const double SPHERE[4] = {32, 32, 32, 28};

// Every trial reopens the file and selects again, so each deleteSelectedPoints call has work on
// the cloud just opened.
int openSelected(const TempFile& file) {
    const int id = loadPointCloudFile(file.widePath().c_str());
    selectPointsByVolume(SPHERE, 4, false, false);
    return id;
}

class EditClose : public testing::TestWithParam<int> {
protected:
    // reset closes whatever a failed assertion left open, with its printing captured.
    void TearDown() override {
        testing::internal::CaptureStdout();
        reset();
        testing::internal::GetCapturedStdout();
    }
};

TEST_P(EditClose, TheFileHoldsAllOfTheDeletionOrNone) {
    const int version = GetParam();
    const double box[6] = {0, 0, 0, 64, 64, 64};
    const std::vector<uint8_t> fixture = LoadFixtures::balancedTree(version, box, 9, 200, false).bytes();
    TempFile file("closed.ktr", fixture);
    const std::string journal = file.path() + "-journal";

    // The whole deletion, and how long it takes here.
    testing::internal::CaptureStdout();
    const int id = openSelected(file);
    const Clock::time_point start = Clock::now();
    deleteSelectedPoints();
    const auto took = Clock::now() - start;
    closePointCloud(id);
    testing::internal::GetCapturedStdout();
    // The checks come after closePointCloud, so the cloud is already closed when they run.
    ASSERT_EQ(id, 0);
    const std::vector<uint8_t> deleted = file.read();
    ASSERT_NE(deleted, fixture);

    // The generator is seeded by the version, so each run draws the same closing moments.
    std::mt19937 random{unsigned(version)};
    std::uniform_int_distribution<long long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    int all = 0, none = 0, trials = 0;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
    // At least 5 trials, then more until 2 seconds have passed, with 60 at most.
    while (trials < 5 || (Clock::now() < end && trials < 60)) {
        ++trials;
        // The original bytes are restored so that the earlier trial's deletion is not counted
        // again.
        file.write(fixture);
        testing::internal::CaptureStdout();
        const int cloud = openSelected(file);
        const auto wait = std::chrono::microseconds(moment(random));
        std::thread closer([cloud, wait] {
            std::this_thread::sleep_for(wait);
            closePointCloud(cloud);
        });
        deleteSelectedPoints();
        closer.join();
        testing::internal::GetCapturedStdout();
        // The earlier cloud was closed, so the reopened one gets id 0 again.
        ASSERT_EQ(cloud, 0);
        const std::vector<uint8_t> left = file.read();
        EXPECT_TRUE(left == fixture || left == deleted) << "trial " << trials << ": the file holds part of the deletion";
        EXPECT_FALSE(std::filesystem::exists(journal)) << "trial " << trials;
        // The tallies are only recorded, because timing decides how the trials split between whole
        // and untouched.
        all += left == deleted;
        none += left == fixture;
        // The loop stops at the first failure.
        if (HasFailure()) break;
    }
    RecordProperty("trials", trials);
    RecordProperty("whole", all);
    RecordProperty("untouched", none);
}

// The fixture is built in versions 17 and 18, and the test names become V17 and V18.
INSTANTIATE_TEST_SUITE_P(BothVersions, EditClose, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

}  // namespace
