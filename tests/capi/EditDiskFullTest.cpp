// An in-place edit on a disk that cannot give the blocks it needs: a sparse
// file (its point data a hole) on a full tmpfs. Writing through a shared
// mapping there kills the process with SIGBUS; the edit must instead stop,
// print why, and leave the file as it was, with all its points. The edit
// runs in a child process that opens the file itself (a one-node cloud needs
// no pool thread), so that a SIGBUS fails the test instead of ending the
// test program. The child is this program started anew (a forked child
// makes no engine call).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "support/ChildProgram.h"
#include "support/FileBytes.h"
#include "support/LoadFixtures.h"
#include "support/SparseKtr.h"
#include "support/TempFolder.h"
#include "support/TmpfsMount.h"
#include "tree/KTRNode.h"

namespace {

constexpr const char* FILE_VARIABLE = "FERROX_FULL_DISK_CHILD_FILE";
constexpr int POINTS = 4000;
constexpr int64_t PAGE = 4096;

struct FullDiskCase {
    const char* name;
    int version;
    bool journalFits;  // room for the journal, none for the hole's blocks
};

class EditOnFullDisk : public testing::TestWithParam<FullDiskCase> {
protected:
    void TearDown() override { resetQuietly(); }
};

TEST_P(EditOnFullDisk, StopsWithAReasonAndKeepsEveryPoint) {
    const FullDiskCase c = GetParam();
    TmpfsMount mount(2);
    if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();

    // Points stored as zero bytes: the file can hold them as a hole.
    KtrFixtureWriter w(c.version);
    SparseKtr::addZeroNode(w, 0, POINTS);
    const std::vector<uint8_t> whole = w.bytes();
    const size_t table = 124 + size_t(c.version == 18 ? 21 : 14);
    ASSERT_EQ(std::vector<uint8_t>(whole.begin() + long(table), whole.end()),
              std::vector<uint8_t>(whole.size() - table, 0));
    const std::string path = mount.path() + "/sparse.ktr";
    ASSERT_TRUE(SparseKtr::writeWithHole(path, whole, table));
    ASSERT_EQ(FileBytes::read(path), whole);
    const int64_t data = int64_t(whole.size() - table);
    ASSERT_TRUE(mount.fillLeaving(c.journalFits ? (data + PAGE - 1) / PAGE * PAGE + PAGE : 0));

    TempFolder outputs;
    const std::string output = outputs.path() + "/child.txt";
    ChildProgram child("EditOnFullDiskChild.DISABLED_EditsTheFileNamedByItsParent",
                       {std::string(FILE_VARIABLE) + "=" + path}, output);
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<uint8_t> said = FileBytes::read(output);
    const char* why = c.journalFits ? "An edit stopped.*No space left" : "journal.*No space left on device";
    EXPECT_THAT(std::string(said.begin(), said.end()), testing::ContainsRegex(why));
    EXPECT_EQ(FileBytes::read(path), whole) << "the file is as it was";
    mount.dropFiller();

    testing::internal::CaptureStdout();
    const int again = loadPointCloudFile(std::wstring(path.begin(), path.end()).c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(again, 0);
    EXPECT_EQ(getPointCount(again), POINTS);
    std::vector<double> xyz(size_t(POINTS) * 3);
    std::vector<unsigned char> attributes(size_t(POINTS) * 5, 0xFF);
    EXPECT_EQ(getNodePoints(xyz.data(), attributes.data(), again, 0, false), POINTS);
    EXPECT_EQ(attributes, std::vector<unsigned char>(attributes.size(), 0));
}

// Run only as the child of the test above, which names the file: it opens
// the file itself and sets a class on every point.
TEST(EditOnFullDiskChild, DISABLED_EditsTheFileNamedByItsParent) {
    const char* named = std::getenv(FILE_VARIABLE);
    if (named == nullptr || ChildProgram::pipeToParent() == -1) GTEST_SKIP() << "runs only as EditOnFullDisk's child";
    const std::string path(named);
    ::dup2(STDOUT_FILENO, STDERR_FILENO);  // the parent reads why the edit stopped from one file
    const int id = loadPointCloudFile(std::wstring(path.begin(), path.end()).c_str());
    if (id != 0) std::_Exit(2);
    LoadFixtures::node(id, 0)->setSelectionBits(std::vector<bool>(size_t(POINTS), true));
    setLasValueOnSelectedPoints(5);
    std::_Exit(0);
}

INSTANTIATE_TEST_SUITE_P(SparseOnTmpfs, EditOnFullDisk,
                         testing::Values(FullDiskCase{"V17NoRoomAtAll", 17, false},
                                         FullDiskCase{"V17RoomForTheJournalOnly", 17, true},
                                         FullDiskCase{"V18NoRoomAtAll", 18, false},
                                         FullDiskCase{"V18RoomForTheJournalOnly", 18, true}),
                         [](const testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

}  // namespace
