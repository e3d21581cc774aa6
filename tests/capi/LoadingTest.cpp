// Opening, closing and enabling local clouds through the C interface, and the
// header calls. Every test leaves no cloud open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capi/OneCloudTest.h"
#include "settings/NodeBudget.h"
#include "support/ChildProgram.h"
#include "support/ReadOnlyAccess.h"

namespace {

using W = KtrFixtureWriter;

// Builds a three-node version-17 or version-18 tree in the test box: a root with both children and
// no points, then nodes with one and two points, three in all, which the count checks below
// expect. The header's unused words, unused floats and spacing get nonzero values so that header
// round trips can tell them apart from zeroed fields.
std::vector<uint8_t> smallCloud(int version = 17) {
    W w = writerInTestBox(version);
    w.header().unusedWords[0] = 0x1122334455667788ull;
    w.header().unusedFloats[1] = -2.5;
    w.header().spacing = 77;
    w.addNode(W::CHILD_LOWER | W::CHILD_UPPER | W::SPLIT_Z, {});
    w.addNode(W::SPLIT_Y, {{0.5, 0.5, 0.5, 1, 2, 3, 4, 5}});
    w.addNode(W::SPLIT_Y, {{0.25, 1, 2, 6, 7, 8, 9, 10}, {1, 1, 1}});
    return w.bytes();
}

// Reads and clears the engine's pointCloudsChanged through GCC atomic builtins with acquire and
// release order, so each access is atomic.
bool changedFlag() { return __atomic_load_n(&pointCloudsChanged, __ATOMIC_ACQUIRE); }
void clearChangedFlag() { __atomic_store_n(&pointCloudsChanged, false, __ATOMIC_RELEASE); }

int load(const TempFile& file) { return loadQuietly(file); }

// Gives false for an unknown id instead of dereferencing a null cloud.
bool editable(int id) {
    PointCloud* cloud = findPointCloud(id);
    return cloud != nullptr && cloud->isEditable();
}

class Loading : public testing::Test {
protected:
    // Every test must leave the table empty and the loaded count at zero, so the next test's first
    // opening again gets id 0.
    void TearDown() override {
        resetQuietly();
        EXPECT_TRUE(pointClouds.empty());
        EXPECT_EQ(loaded, 0);
    }
};

TEST_F(Loading, OpensAFileAndPrintsItsCounts) {
    TempFile file("small.ktr", smallCloud());
    clearChangedFlag();
    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(file.widePath().c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(id, 0);
    // rfind with position 0 matches only at the start, so this checks that the output begins with
    // the loading line and the path.
    EXPECT_EQ(out.rfind("Loading Point Cloud..\n" + file.path() + "\n", 0), 0u) << out;
    EXPECT_NE(out.find("Node Count: 3\nPoint Count: 3\nVersion: 17\n"), std::string::npos) << out;
    EXPECT_NE(out.find("NODES: 3\nPOINTS: 3\n\n"), std::string::npos) << out;
    EXPECT_TRUE(changedFlag());
    EXPECT_EQ(loaded, 1);
    EXPECT_TRUE(editable(id));
    EXPECT_EQ(getNodeCount(id), 3);
    EXPECT_EQ(getPointCount(id), 3);
    EXPECT_EQ(getVersion(id), 17);
    EXPECT_EQ(getReserved(id), 0);
    EXPECT_FALSE(headerChanged(id));

    clearChangedFlag();
    testing::internal::CaptureStdout();
    closePointCloud(id);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "In pointcloud destructor...\n1\nDestroying KTR\n");
    EXPECT_TRUE(changedFlag());
    // A closed id reads as zero points, not as an error.
    EXPECT_EQ(getPointCount(id), 0);
}

// A tree whose nodes would need more memory than the budget is refused,
// with a message, before its table is read or a node is made; so is a
// sparse file that names a hundred million nodes.
TEST_F(Loading, TreesAboveTheNodeBudgetAreRefused) {
    // Puts the budget back to 0 on every exit from the test, including an ASSERT's early return,
    // so later tests do not run under the small budget.
    struct RestoreBudget {
        ~RestoreBudget() { NodeBudget::setBudgetBytes(0); }
    } restore;
    // A refusal returns -1 and prints the budget message for that node count, but no "Node Count"
    // line, so it comes before the header's counts are printed.
    const auto refused = [](const TempFile& file, uint64_t nodes) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(loadPointCloudFile(file.widePath().c_str()), -1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(NodeBudget::refusal(nodes)), std::string::npos) << out;
        EXPECT_EQ(out.find("Node Count"), std::string::npos) << out;
    };
    TempFile small("small.ktr", smallCloud());
    NodeBudget::setBudgetBytes(NodeBudget::bytesPerNode() * 2);
    refused(small, 3);

    W w = writerInTestBox(17);
    w.addNode(W::SPLIT_X, {{0.5, 0.5, 0.5, 1, 2, 3, 4, 5}});
    // The header claims 100,000,000 nodes while only one is written.
    w.header().nodeCount = 100000000;
    TempFile sparse("sparse.ktr", w.bytes());
    // Extends the file to 124 + 100,000,000 × 14 = 1,400,000,124 bytes without writing data, so
    // its length matches the claimed count and only the budget can refuse it.
    ASSERT_EQ(::truncate(sparse.path().c_str(), 124 + 100000000LL * 14), 0);
    NodeBudget::setBudgetBytes(64ull << 20);
    refused(sparse, 100000000);

    NodeBudget::setBudgetBytes(NodeBudget::bytesPerNode() * 3);
    EXPECT_EQ(load(small), 0);
}

TEST_F(Loading, NewCloudsTakeTheLowestFreeId) {
    TempFile a("a.ktr", smallCloud()), b("b.ktr", smallCloud(18)), c("c.ktr", smallCloud());
    EXPECT_EQ(load(a), 0);
    EXPECT_EQ(load(b), 1);
    EXPECT_EQ(load(c), 2);
    testing::internal::CaptureStdout();
    closePointCloud(1);
    testing::internal::GetCapturedStdout();
    // Closing id 1 frees its slot, and the reload at 325 takes id 1, not 3, while the loaded count
    // stays at 3.
    EXPECT_EQ(getVersion(1), 0);
    EXPECT_EQ(load(b), 1);
    EXPECT_EQ(getVersion(1), 18);
    EXPECT_EQ(loaded, 3);
    resetQuietly();
    EXPECT_EQ(load(c), 0);
}

TEST_F(Loading, UnknownIdsOnlyRaiseTheChangedFlag) {
    TempFile file("small.ktr", smallCloud());
    ASSERT_EQ(load(file), 0);
    clearChangedFlag();
    // An unknown id still raises the changed flag but leaves the table and the open cloud's state
    // as they were.
    closePointCloud(7);
    EXPECT_TRUE(changedFlag());
    clearChangedFlag();
    setEnabled(7, false);
    EXPECT_TRUE(changedFlag());
    EXPECT_EQ(pointClouds.size(), 1u);
    EXPECT_TRUE(findPointCloud(0)->isEnabled());
    clearChangedFlag();
    setEnabled(0, false);
    EXPECT_TRUE(changedFlag());
    EXPECT_FALSE(findPointCloud(0)->isEnabled());
}

TEST_F(Loading, TheSameFileUnderAnyPathOpensReadOnlyTheSecondTime) {
    TempFile file("same.ktr", smallCloud());
    const std::string folder = file.path().substr(0, file.path().rfind('/'));
    const std::string link = folder + "/link.ktr";
    // The symlink and the "/./" path name the same file under other strings, so only the first
    // opening is editable.
    ASSERT_EQ(symlink(file.path().c_str(), link.c_str()), 0);
    const std::string dotted = folder + "/./same.ktr";
    const std::wstring wideLink(link.begin(), link.end()), wideDotted(dotted.begin(), dotted.end());
    testing::internal::CaptureStdout();
    const int first = loadPointCloudFile(file.widePath().c_str());
    const int second = loadPointCloudFile(wideLink.c_str());
    const int third = loadPointCloudFile(wideDotted.c_str());
    testing::internal::GetCapturedStdout();
    // Removing the link after loading leaves the openings made through it in place.
    unlink(link.c_str());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(third, 2);
    EXPECT_TRUE(editable(first));
    EXPECT_FALSE(editable(second));
    EXPECT_FALSE(editable(third));

    // setHeader writes only through the editable cloud.
    std::vector<char> header(124);
    getHeader(second, header.data());
    header[100] = 0x42;
    // setHeader through the read-only id changes neither the file's byte 100 nor that opening's
    // header; only the call through the first id at 378 writes 0x42 to disk.
    setHeader(second, header.data());
    EXPECT_EQ(file.read()[100], smallCloud()[100]);
    std::vector<char> again(124);
    getHeader(second, again.data());
    EXPECT_EQ(again[100], smallCloud()[100]) << "a read-only cloud's header stays as it was";
    setHeader(first, header.data());
    EXPECT_EQ(file.read()[100], 0x42);
}

TEST_F(Loading, HeaderBytesComeBackUnchanged) {
    const std::vector<uint8_t> bytes = smallCloud();
    TempFile file("header.ktr", bytes);
    ASSERT_EQ(load(file), 0);
    // The buffer is two bytes longer and filled with 0x33, so an unchanged byte 124 shows that
    // getHeader copies exactly 124 bytes. An unknown id (391) writes nothing.
    std::vector<char> header(126, 0x33);
    getHeader(0, header.data());
    EXPECT_EQ(std::memcmp(header.data(), bytes.data(), 124), 0);
    EXPECT_EQ(header[124], 0x33);
    std::vector<char> untouched(124, 0x33);
    getHeader(5, untouched.data());
    EXPECT_EQ(untouched, std::vector<char>(124, 0x33));
}

TEST_F(Loading, WidePathsAreOpenedAsUtf8) {
    TempFile file("wolk\xC4\x99-\xE4\xBA\x91.ktr", smallCloud());
    std::wstring wide = file.widePath();
    // The same name given as wide characters must reach the file created from its UTF-8 bytes, and
    // the printed path must be that narrow form.
    wide = wide.substr(0, wide.rfind(L'/') + 1) + L"wolk\u0119-\u4e91.ktr";
    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(wide.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(id, 0);
    EXPECT_NE(out.find(file.path()), std::string::npos) << out;
}

TEST_F(Loading, ShortAndMissingFilesAreRefused) {
    // 123 bytes is one short of the 124-byte header, so the file is refused before any counts are
    // printed.
    TempFile short123("short.ktr", std::vector<uint8_t>(123, 0));
    testing::internal::CaptureStdout();
    EXPECT_EQ(loadPointCloudFile(short123.widePath().c_str()), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Node Count"), std::string::npos) << out;
    EXPECT_EQ(out.find("NODES"), std::string::npos) << out;

    // A full header of zeros is read and its counts printed, but it is refused before any node
    // output.
    TempFile zeros("zeros.ktr", std::vector<uint8_t>(124, 0));
    testing::internal::CaptureStdout();
    EXPECT_EQ(loadPointCloudFile(zeros.widePath().c_str()), -1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Node Count: 0\nPoint Count: 0\nVersion: 0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("NODES"), std::string::npos) << out;

    testing::internal::CaptureStdout();
    EXPECT_EQ(loadPointCloudFile(L"/nonexistent/folder/cloud.ktr"), -1);
    const std::string folder = short123.path().substr(0, short123.path().rfind('/'));
    EXPECT_EQ(loadPointCloudFile(std::wstring(folder.begin(), folder.end()).c_str()), -1);
    EXPECT_EQ(loadPointCloudFile(nullptr), -1);
    // A lone surrogate has no UTF-8 form: no other file may be opened for it.
    std::wstring surrogate = short123.widePath();
    surrogate.push_back(static_cast<wchar_t>(0xD800));
    EXPECT_EQ(loadPointCloudFile(surrogate.c_str()), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(pointClouds.empty());
    EXPECT_EQ(loaded, 0);
}

constexpr const char* UNWRITABLE_VARIABLE = "FERROX_UNWRITABLE_CHILD_FILE";

TEST_F(Loading, AFileThatCannotBeWrittenOpensReadOnly) {
    TempFile file("locked.ktr", smallCloud());
    // The child gives up write access for good, so the check runs there: a
    // program started anew, since a forked child makes no engine call.
    ChildProgram child("LoadingChild.DISABLED_OpensTheFileItCannotWrite",
                       {std::string(UNWRITABLE_VARIABLE) + "=" + file.path()});
    // The child's exit status reports its checks: 0 when all pass, and 2, 3 or 4 for the step that
    // failed.
    ASSERT_TRUE(child.started());
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The unchanged bytes show that the child's setHeader wrote nothing to disk.
    EXPECT_EQ(file.read(), smallCloud());
}

// Run only as the child of the test above, which names the file.
TEST(LoadingChild, DISABLED_OpensTheFileItCannotWrite) {
    const char* named = std::getenv(UNWRITABLE_VARIABLE);
    // Without both the file variable and a pipe to a parent, this is a plain test run, not a
    // child.
    if (named == nullptr || ChildProgram::pipeToParent() == -1) GTEST_SKIP() << "runs only as Loading's child";
    const std::string path(named);
    if (!loseWriteAccess(path)) std::_Exit(2);
    const int id = loadPointCloudFile(std::wstring(path.begin(), path.end()).c_str());
    // The opening must still succeed as id 0 with all 3 points, but must not be editable.
    if (id != 0 || editable(id) || getPointCount(id) != 3) std::_Exit(3);
    std::vector<char> header(124);
    getHeader(id, header.data());
    header[100] = 0x42;
    setHeader(id, header.data());
    // Room for node 2's two points, at three coordinates and five attribute bytes each.
    double xyz[3 * 2];
    unsigned char attributes[5 * 2];
    if (getNodePoints(xyz, attributes, id, 2, false) != 2) std::_Exit(4);
    // std::_Exit skips atexit handlers and static destructors, so the parent sees exactly this
    // status.
    std::_Exit(0);
}

}  // namespace
