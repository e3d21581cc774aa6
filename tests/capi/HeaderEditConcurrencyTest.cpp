// setHeader is a call that writes the file: made from another thread while
// an edit call or a queued undo or redo writes, it waits for them and runs
// alone. Written with the very bytes the header holds, it must change
// nothing at all: the edit beside it ends whole, with its own journal, and
// nothing is printed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "capi/OneCloudTest.h"
#include "edit/HistoryTracker.h"
#include "support/LoadFixtures.h"
#include "support/NodeEdits.h"
#include "support/TempFolder.h"

namespace {

constexpr unsigned char NEW_CLASS = 9;
const double BOX[6] = {0, 0, 0, 64, 32, 32};

bool journalBeside(const TempFile& file) {
    struct stat st;
    return ::stat((file.path() + "-journal").c_str(), &st) == 0;
}

// Another host thread writing the header it read, again and again, until
// the object goes.
class HeaderLoop {
public:
    explicit HeaderLoop(int id) {
        char header[124];
        getHeader(id, header);
        thread = std::thread([this, id, header]() mutable {
            while (!stop.load()) {
                setHeader(id, header);
                ++rounds;
            }
        });
    }
    ~HeaderLoop() {
        stop.store(true);
        thread.join();
    }
    std::atomic<long> rounds{0};

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

class HeaderEdit : public testing::TestWithParam<int> {
protected:
    void TearDown() override {
        clearHistory();
        resetQuietly();
    }
    std::vector<uint8_t> fixture() const { return LoadFixtures::balancedTree(GetParam(), BOX, 9, 150, false).bytes(); }
    TempFolder folder;
};

TEST_P(HeaderEdit, AnEditBesideASetHeaderLoopEndsWhole) {
    const std::vector<uint8_t> pristine = fixture();
    TempFile file("classed.ktr", pristine);
    ASSERT_EQ(loadQuietly(file), 0);
    selectAllPoints();
    setLasValueOnSelectedPoints(NEW_CLASS);
    resetQuietly();
    const std::vector<uint8_t> classed = file.read();
    ASSERT_NE(classed, pristine);

    for (int trial = 0; trial < 8 && !HasFailure(); ++trial) {
        SCOPED_TRACE(trial);
        file.write(pristine);
        const int id = loadQuietly(file);
        ASSERT_EQ(id, 0);
        selectAllPoints();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            HeaderLoop loop(id);
            while (loop.rounds.load() < 10) std::this_thread::yield();
            setLasValueOnSelectedPoints(NEW_CLASS);
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(printed.find("put back"), std::string::npos) << printed;
        EXPECT_FALSE(journalBeside(file));
        EXPECT_TRUE(findPointCloud(id)->isEditable());
        resetQuietly();
        EXPECT_TRUE(file.read() == classed) << "the edit was cut by setHeader";
    }
}

TEST_P(HeaderEdit, QueuedUndoAndRedoBesideASetHeaderLoopApplyWhole) {
    const std::vector<uint8_t> pristine = fixture();
    TempFile file("undone.ktr", pristine);
    const int id = loadQuietly(file);
    ASSERT_EQ(id, 0);
    selectAllPoints();
    startHistoryRecording(folder.widePath().c_str(), 2);
    setLasValueOnSelectedPoints(NEW_CLASS);
    ASSERT_TRUE(stopHistoryRecording());
    const std::vector<uint8_t> classed = file.read();

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        HeaderLoop loop(id);
        for (int i = 0; i < 20; ++i) {
            undo();
            redo();
        }
        NodeEdits::settle();
    }
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(printed.find("Nothing to"), std::string::npos) << printed;
    EXPECT_FALSE(journalBeside(file));
    EXPECT_TRUE(file.read() == classed) << "an undo or redo was cut by setHeader";
    EXPECT_EQ(History::undoList.size(), 1u);
    EXPECT_EQ(History::redoList.size(), 0u);

    // On one thread: the header written right after an undo lands after
    // the undo's change, and neither is cut.
    char header[124];
    getHeader(id, header);
    header[108] ^= 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    undo();
    setHeader(id, header);
    NodeEdits::settle();
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(journalBeside(file));
    std::vector<uint8_t> expected = pristine;
    std::memcpy(expected.data(), header, sizeof header);
    EXPECT_TRUE(file.read() == expected) << printed;
}

INSTANTIATE_TEST_SUITE_P(BothVersions, HeaderEdit, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

}  // namespace
