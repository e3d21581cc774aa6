// A file open for editing in one process, opened by another: the second
// must neither put back the first's journal of an edit in progress nor write
// the file. Each process is this test program run again (ChildProgram) with
// one of the child tests at the end.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "support/BenchFixtures.h"
#include "support/ChildProgram.h"
#include "support/NodePoints.h"
#include "support/TempFolder.h"
#include "tree/PointCloud.h"

namespace {

constexpr const char* FILE_VARIABLE = "FERROX_OWNER_CHILD_FILE";
constexpr int NODES = 31;
constexpr int POINTS_PER_NODE = 20000;
constexpr int ROUNDS = 30;
constexpr unsigned char HELD_CLASS = 7;

unsigned char classOfRound(int round, int version) { return (1 + round % 14) & (version == 18 ? 15 : 255); }

std::string fileSetting(const TempFile& file) { return std::string(FILE_VARIABLE) + "=" + file.path(); }

std::string textOf(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every point of every node of cloud id has class cls.
void expectEveryClass(int id, unsigned char cls) {
    for (int n = 0; n < NODES; ++n) {
        const NodeData data = nodeDataOf(id, n);
        ASSERT_GT(data.count, 0) << "node " << n;
        int others = 0;
        for (size_t i = 4; i < data.attributes.size(); i += 5) others += data.attributes[i] != cls;
        EXPECT_EQ(others, 0) << "node " << n << ": points without class " << int(cls);
    }
}

class JournalOwner : public testing::TestWithParam<int> {
protected:
    void TearDown() override { resetQuietly(); }
};

// One process sets a class on every point, call after call; another opens
// and closes the same path all the while. The second must find the file
// open for editing every time: it never puts back the first's journal, and
// every call the first finished is whole in the file.
TEST_P(JournalOwner, AnOpeningElsewhereNeverUndoesALiveEdit) {
    const int version = GetParam();
    TempFile file("shared.ktr", BenchFixtures::spreadCloud(version, NODES, POINTS_PER_NODE).bytes());
    TempFolder folder;
    const std::string openerOutput = folder.path() + "/opener.txt";
    ChildProgram editor("JournalOwnerChild.DISABLED_SetsClassesRoundAfterRound",
                        {fileSetting(file), "FERROX_OWNER_CHILD_VERSION=" + std::to_string(version)});
    ASSERT_TRUE(editor.started());
    char byte = 0;
    ASSERT_TRUE(editor.readByte(byte)) << "the editor opened the file";
    ChildProgram opener("JournalOwnerChild.DISABLED_OpensAndClosesForever", {fileSetting(file)}, openerOutput);
    ASSERT_TRUE(opener.readByte(byte)) << "the opener started";
    int finished = 0;
    while (editor.readByte(byte)) finished = byte;
    editor.wait();
    opener.kill(SIGKILL);
    opener.wait();
    ASSERT_EQ(finished, ROUNDS);

    const std::string printed = textOf(openerOutput);
    EXPECT_EQ(printed.find("Undid an edit"), std::string::npos) << "the opener undid a live edit";
    EXPECT_NE(printed.find("is open for editing in another opening or program"), std::string::npos);
    const int id = loadQuietly(file);
    ASSERT_EQ(id, 0);
    expectEveryClass(id, classOfRound(ROUNDS, version));
}

// A second opening in another process is read-only, says why, and shows
// the file as the first last finished it.
TEST_P(JournalOwner, AFileOpenForEditingElsewhereOpensReadOnly) {
    const int version = GetParam();
    TempFile file("held.ktr", BenchFixtures::spreadCloud(version, NODES, 300).bytes());
    ChildProgram holder("JournalOwnerChild.DISABLED_ClassifiesThenHoldsTheFile", {fileSetting(file)});
    char byte = 0;
    ASSERT_TRUE(holder.readByte(byte)) << "the holder classified the file";

    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(file.widePath().c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(id, 0);
    EXPECT_NE(printed.find(file.path() + " is open for editing in another opening or program; it is opened "
                                         "read-only"),
              std::string::npos)
        << printed;
    EXPECT_FALSE(pointClouds[0]->isEditable());
    expectEveryClass(id, HELD_CLASS);
    closePointCloud(id);

    holder.kill(SIGKILL);
    holder.wait();
    const int again = loadQuietly(file);
    ASSERT_EQ(again, 0);
    EXPECT_TRUE(pointClouds[0]->isEditable()) << "the holder's lock ended with it";
}

INSTANTIATE_TEST_SUITE_P(BothVersions, JournalOwner, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

std::wstring childFile() {
    const std::string narrow(std::getenv(FILE_VARIABLE));
    return std::wstring(narrow.begin(), narrow.end());
}

void tellParent(char byte) { ASSERT_EQ(::write(ChildProgram::pipeToParent(), &byte, 1), 1); }

// The children of the tests above; each skips when run on its own.
TEST(JournalOwnerChild, DISABLED_SetsClassesRoundAfterRound) {
    if (std::getenv(FILE_VARIABLE) == nullptr) GTEST_SKIP() << "runs only as a child";
    const int version = std::atoi(std::getenv("FERROX_OWNER_CHILD_VERSION"));
    ASSERT_EQ(loadPointCloudFile(childFile().c_str()), 0);
    tellParent('o');
    for (int round = 1; round <= ROUNDS; ++round) {
        selectAllPoints();
        setLasValueOnSelectedPoints(classOfRound(round, version));
        tellParent(char(round));
    }
    std::_Exit(0);
}

TEST(JournalOwnerChild, DISABLED_OpensAndClosesForever) {
    if (std::getenv(FILE_VARIABLE) == nullptr) GTEST_SKIP() << "runs only as a child";
    const std::wstring path = childFile();
    tellParent('s');
    for (;;) {
        const int id = loadPointCloudFile(path.c_str());
        if (id >= 0) closePointCloud(id);
    }
}

TEST(JournalOwnerChild, DISABLED_ClassifiesThenHoldsTheFile) {
    if (std::getenv(FILE_VARIABLE) == nullptr) GTEST_SKIP() << "runs only as a child";
    ASSERT_EQ(loadPointCloudFile(childFile().c_str()), 0);
    selectAllPoints();
    setLasValueOnSelectedPoints(HELD_CLASS);
    tellParent('c');
    for (;;) ::pause();
}

}  // namespace
