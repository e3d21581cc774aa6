// Calls made one after another act in that order, though undo and redo
// only queue their step on the history's own thread: a close of any cloud,
// or reset, made at once after them finds the steps applied, and the files
// hold what the same calls leave when the host waits between them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "capi/OneCloudTest.h"
#include "support/LoadFixtures.h"
#include "support/NodeEdits.h"
#include "support/TempFolder.h"

namespace {

const double BOX[6] = {0, 0, 0, 64, 32, 32};
const double SPHERES[2][4] = {{20, 10, 10, 14}, {44, 22, 22, 12}};

enum class Then { CloseOther, CloseEdited, Reset };

struct Case {
    const char* name;
    int steps;         // recorded deletions
    bool redoLast;     // every step undone and waited for, then the last redone
    Then then;
};

const Case CASES[] = {
    {"undo, close another cloud", 1, false, Then::CloseOther},
    {"two undos, close another cloud", 2, false, Then::CloseOther},
    {"undo, close the edited cloud", 1, false, Then::CloseEdited},
    {"undo, reset", 1, false, Then::Reset},
    {"two undos, reset", 2, false, Then::Reset},
    {"redo, close another cloud", 1, true, Then::CloseOther},
    {"redo, close the edited cloud", 1, true, Then::CloseEdited},
    {"redo, reset", 1, true, Then::Reset},
};

class CallOrder : public testing::TestWithParam<int> {
protected:
    void TearDown() override {
        clearHistory();
        resetQuietly();
    }

    // Runs the case on fresh copies of the fixture and returns the edited
    // file's bytes once every cloud is closed; settled: the host waits for
    // the queued steps before it closes.
    std::vector<uint8_t> run(const Case& c, bool settled, std::string& printed) {
        file.write(pristine);
        other.write(pristine);
        const int edited = loadQuietly(file);
        const int second = loadQuietly(other);
        EXPECT_EQ(edited, 0);
        EXPECT_EQ(second, 1);
        for (int s = 0; s < c.steps; ++s) {
            selectPointsByVolume(SPHERES[s], 4, false, false);
            startHistoryRecording(folder.widePath().c_str(), 1);
            deleteSelectedPoints();
            EXPECT_TRUE(stopHistoryRecording());
        }
        if (c.redoLast) {
            for (int s = 0; s < c.steps; ++s) undo();
            NodeEdits::settle();
        }
        testing::internal::CaptureStdout();
        if (c.redoLast)
            redo();
        else
            for (int s = 0; s < c.steps; ++s) undo();
        if (settled) NodeEdits::settle();
        switch (c.then) {
            case Then::CloseOther:
                closePointCloud(second);
                break;
            case Then::CloseEdited:
                closePointCloud(edited);
                break;
            case Then::Reset:
                reset();
                break;
        }
        printed = testing::internal::GetCapturedStdout();
        resetQuietly();
        return file.read();
    }

    std::vector<uint8_t> pristine = LoadFixtures::balancedTree(GetParam(), BOX, 4, 40, false).bytes();
    TempFile file{"edited.ktr", pristine};
    TempFile other{"other.ktr", pristine};
    TempFolder folder;
};

TEST_P(CallOrder, AStepQueuedBeforeACloseOrResetIsApplied) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        std::string printed;
        const std::vector<uint8_t> expected = run(c, true, printed);
        for (int trial = 0; trial < 20 && !HasFailure(); ++trial) {
            SCOPED_TRACE(trial);
            const std::vector<uint8_t> left = run(c, false, printed);
            EXPECT_EQ(printed.find("Nothing to"), std::string::npos) << printed;
            EXPECT_TRUE(left == expected) << "the queued step was lost";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothVersions, CallOrder, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

}  // namespace
