// An edit killed (SIGKILL) at any moment must leave every node of the file
// readable, each in its state before or after the edit, and every point the
// edit was not asked to touch in place. A child process (this test program
// run again with only the child test) opens the file, selects every third
// point of every node and starts a large edit (a deletion, a class value,
// or painting every point); the parent kills it at many
// moments spread over the edit's run, then opens the file itself, as the
// next session would, and checks every node against both states.
//
// The delay before each kill is not a wait for an event: it picks the
// moment of the kill. The child (a ChildProgram) tells when the edit starts
// through its pipe to the parent.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "support/BenchFixtures.h"
#include "support/ChildProgram.h"
#include "support/FileBytes.h"
#include "support/LoadFixtures.h"
#include "support/NodeEdits.h"
#include "support/NodePoints.h"
#include "support/TempFolder.h"
#include "tree/PointCloud.h"

namespace {

constexpr const char* FILE_VARIABLE = "FERROX_KILL_CHILD_FILE";
constexpr const char* EDIT_VARIABLE = "FERROX_KILL_CHILD_EDIT";
constexpr const char* HISTORY_VARIABLE = "FERROX_KILL_CHILD_HISTORY";
constexpr int NODES = 31;
constexpr int POINTS_PER_NODE = 20000;
constexpr int KILLS = 12;
constexpr unsigned char NEW_CLASS = 9;

enum class Edit { Delete, Classify, Paint };
constexpr Edit EDITS[] = {Edit::Delete, Edit::Classify, Edit::Paint};
// The edit's name in the child's environment.
constexpr const char* EDIT_NAMES[] = {"delete", "class", "paint"};

ChildProgram startChild(const std::string& path, Edit edit) {
    return ChildProgram("EditKillChild.DISABLED_EditsTheFileNamedByItsParent",
                        {std::string(FILE_VARIABLE) + "=" + path,
                         std::string(EDIT_VARIABLE) + "=" + EDIT_NAMES[int(edit)]});
}

// Painting ignores the selection: a red tint over a sphere round the whole
// cloud, which the walk takes node by node whole.
void run(Edit edit) {
    if (edit == Edit::Delete) {
        deleteSelectedPoints();
    } else if (edit == Edit::Classify) {
        setLasValueOnSelectedPoints(NEW_CLASS);
    } else {
        const unsigned char red[3] = {255, 0, 0};
        activateColourProcess(red, 100, 100);
        const double everything[4] = {0, 0, 0, 1e12};
        selectPointsByVolume(everything, 4, false, false);
    }
}

// The file's nodes after the edit, made on the file by this process, with
// the edit's run time.
struct EditResult {
    std::vector<NodeData> nodes;
    std::chrono::steady_clock::duration duration{};
    std::vector<uint8_t> bytes;
};

EditResult editedHere(TempFile& file, const std::vector<uint8_t>& pristine, Edit edit) {
    EditResult result;
    file.write(pristine);
    const int id = loadQuietly(file);
    EXPECT_EQ(id, 0);
    LoadFixtures::selectEveryThird(id);
    const auto start = std::chrono::steady_clock::now();
    run(edit);
    result.duration = std::chrono::steady_clock::now() - start;
    for (int n = 0; n < NODES; ++n) result.nodes.push_back(nodeDataOf(id, n));
    closePointCloud(id);
    result.bytes = FileBytes::read(file.path());
    file.write(pristine);
    return result;
}

class EditKill : public testing::TestWithParam<int> {
protected:
    void TearDown() override { resetQuietly(); }
};

// The kills take the edits in turn; each edit's run time, measured here
// first, spreads their moments over it.
TEST_P(EditKill, LeavesEveryNodeOldOrNewAndEveryUnselectedPoint) {
    const int version = GetParam();
    const std::vector<uint8_t> pristine = BenchFixtures::spreadCloud(version, NODES, POINTS_PER_NODE).bytes();
    TempFile file("killed.ktr", pristine);
    const std::string journal = file.path() + "-journal";

    std::vector<NodeData> before;
    {
        const int id = loadQuietly(file);
        ASSERT_EQ(id, 0);
        for (int n = 0; n < NODES; ++n) before.push_back(nodeDataOf(id, n));
        closePointCloud(id);
    }
    std::vector<EditResult> results;
    for (const Edit edit : EDITS) results.push_back(editedHere(file, pristine, edit));
    // The node as the edit leaves it: the selected points gone or
    // reclassified, or every point painted as the edit painted it here.
    const auto edited = [&](int n, Edit edit) {
        if (edit == Edit::Delete) return withEveryThirdDeleted(before[size_t(n)]);
        if (edit == Edit::Classify) return withEveryThirdClassed(before[size_t(n)], NEW_CLASS);
        return results[int(edit)].nodes[size_t(n)];
    };

    // Kills that left a journal: they landed after the edit's first write,
    // and the next opening must put back every node it touched.
    int replayed = 0;
    for (int k = 0; k <= KILLS; ++k) {
        const Edit edit = EDITS[k % 3];
        file.write(pristine);
        ChildProgram child = startChild(file.path(), edit);
        ASSERT_TRUE(child.started());
        char started = 0;
        ASSERT_TRUE(child.readByte(started));
        std::this_thread::sleep_for(results[int(edit)].duration * k / KILLS);
        child.kill(SIGKILL);
        child.wait();
        struct stat st;
        const bool journalLeft = ::stat(journal.c_str(), &st) == 0 && st.st_size > 0;

        const int id = loadQuietly(file);
        ASSERT_EQ(id, 0) << "kill " << k;
        EXPECT_NE(::stat(journal.c_str(), &st), 0) << "the opening leaves no journal behind";
        int asBefore = 0;
        for (int n = 0; n < NODES; ++n) {
            const NodeData now = nodeDataOf(id, n);
            if (now == before[size_t(n)]) {
                ++asBefore;
                continue;
            }
            if (now == edited(n, edit)) continue;
            ADD_FAILURE() << "kill " << k << ": node " << n << " is neither as before nor as after the edit ("
                          << now.count << " points read, count " << getNodePointCount(id, n) << ")";
        }
        if (journalLeft) {
            ++replayed;
            EXPECT_EQ(asBefore, NODES) << "kill " << k << ": the journal's replay undoes the whole edit";
        }
        closePointCloud(id);
    }
    EXPECT_GT(replayed, 0) << "no kill left a journal for the next opening to replay";
}

INSTANTIATE_TEST_SUITE_P(BothVersions, EditKill, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

// Whole changes in a journal: regions that start on a page boundary with
// their mark and end with theirs.
int wholeChanges(const std::vector<uint8_t>& journal) {
    constexpr size_t PAGE = 4096;
    int whole = 0;
    for (size_t at = PAGE; at + 12 <= journal.size(); at += PAGE) {
        if (std::memcmp(journal.data() + at, "KJR1", 4) != 0) continue;
        size_t length = 0;
        for (int i = 0; i < 8; ++i) length |= size_t(journal[at + 4 + size_t(i)]) << (8 * i);
        if (length >= 16 && at + length <= journal.size() &&
            std::memcmp(journal.data() + at + length - 16, "KJRWHOLE", 8) == 0)
            ++whole;
    }
    return whole;
}

// A backup copied over a file whose edit call was killed, the journal still
// beside it: the backup holds the killed call's new bytes where the journal
// has no change (the nodes the kill came before), so the journal does not
// prove to be the backup's. It is kept, and the file opens read-only as the
// backup. The killed call is a class value or painting (the backup: the
// file as the call would have left it) or the undo of a class value (the
// backup: the file before the class value, as the undo would have left it).
TEST_P(EditKill, ABackupCopiedOverAKilledCallIsNotRewritten) {
#ifdef __SANITIZE_ADDRESS__
    // The kill must land between two of the call's changes, which its
    // worker threads write within moments of each other; a look at the
    // journal under AddressSanitizer takes longer than that window.
    GTEST_SKIP() << "the kill's window is narrower than a look at the journal in a sanitizer build";
#endif
    const int version = GetParam();
    const std::vector<uint8_t> pristine = BenchFixtures::spreadCloud(version, NODES, POINTS_PER_NODE).bytes();
    TempFile file("backup.ktr", pristine);
    const std::string journal = file.path() + "-journal";
    const std::vector<uint8_t> classed = editedHere(file, pristine, Edit::Classify).bytes;
    const std::vector<uint8_t> painted = editedHere(file, pristine, Edit::Paint).bytes;
    ASSERT_NE(painted, pristine);
    const struct {
        const char* edit;
        const std::vector<uint8_t>& backup;
    } calls[] = {{"class", classed}, {"undo", pristine}, {"paint", painted}};
    for (const auto& call : calls) {
        SCOPED_TRACE(std::string("a killed ") + call.edit);
        const std::vector<uint8_t>& backup = call.backup;
        int tried = 0;
        for (; tried < 40; ++tried) {
            file.write(pristine);
            TempFolder history;
            ChildProgram child("EditKillChild.DISABLED_EditsTheFileNamedByItsParent",
                               {std::string(FILE_VARIABLE) + "=" + file.path(),
                                std::string(EDIT_VARIABLE) + "=" + call.edit,
                                std::string(HISTORY_VARIABLE) + "=" + history.path()});
            ASSERT_TRUE(child.started());
            char started = 0;
            ASSERT_TRUE(child.readByte(started));
            // Killed once the journal has grown past a quarter of the file
            // (not a wait for time: the moment of the kill is chosen by what
            // the journal holds). The call journals every node whole, so by
            // then some of its changes are whole and others not yet begun.
            // A look is a stat: reading the journal at each look took longer
            // than a fast call's changes.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            for (bool seen = false; std::chrono::steady_clock::now() < giveUp;) {
                struct stat now;
                const bool there = ::stat(journal.c_str(), &now) == 0;
                // A journal gone again: the call ended between two looks.
                if ((there && uint64_t(now.st_size) >= pristine.size() / 4) || (seen && !there)) break;
                seen = seen || there;
            }
            child.kill(SIGKILL);
            child.wait();
            const std::vector<uint8_t> left = FileBytes::read(journal);
            const int whole = wholeChanges(left);
            // Only a journal that lacks some of the call's nodes tells.
            if (whole == 0 || whole >= NODES) {
                ::unlink(journal.c_str());
                continue;
            }
            file.write(backup);
            testing::internal::CaptureStdout();
            const int id = loadPointCloudFile(file.widePath().c_str());
            const std::string printed = testing::internal::GetCapturedStdout();
            ASSERT_EQ(id, 0);
            EXPECT_EQ(FileBytes::read(file.path()), backup) << printed;
            EXPECT_EQ(FileBytes::read(journal), left) << "the journal was kept";
            EXPECT_NE(printed.find(journal + " "), std::string::npos) << printed;
            EXPECT_FALSE(pointClouds[0]->isEditable());
            resetQuietly();
            ::unlink(journal.c_str());
            break;
        }
        EXPECT_LT(tried, 40) << "no kill left a journal with some of the call's changes";
    }
}

// Run only as the child of the tests above, which name the file and the
// edit, and ChildProgram the pipe, in the environment of the child alone.
// An undo undoes a class value the child makes itself first.
TEST(EditKillChild, DISABLED_EditsTheFileNamedByItsParent) {
    const char* path = std::getenv(FILE_VARIABLE);
    const char* what = std::getenv(EDIT_VARIABLE);
    if (path == nullptr || what == nullptr || ChildProgram::pipeToParent() == -1) GTEST_SKIP() << "runs only as EditKill's child";
    const std::string narrow(path);
    const int id = loadPointCloudFile(std::wstring(narrow.begin(), narrow.end()).c_str());
    ASSERT_EQ(id, 0);
    LoadFixtures::selectEveryThird(id);
    if (std::string(what) == "undo") {
        const std::string history(std::getenv(HISTORY_VARIABLE));
        startHistoryRecording(std::wstring(history.begin(), history.end()).c_str(), 2);
        run(Edit::Classify);
        ASSERT_TRUE(stopHistoryRecording());
        ASSERT_EQ(::write(ChildProgram::pipeToParent(), "s", 1), 1);
        undo();
        NodeEdits::settle();
    } else {
        ASSERT_EQ(::write(ChildProgram::pipeToParent(), "s", 1), 1);
        const auto named = std::find_if(std::begin(EDITS), std::end(EDITS),
                                        [&](Edit edit) { return std::string(what) == EDIT_NAMES[int(edit)]; });
        ASSERT_NE(named, std::end(EDITS)) << what;
        run(*named);
    }
    // The parent has what it needs: no engine shutdown to wait for.
    std::_Exit(0);
}

}  // namespace
