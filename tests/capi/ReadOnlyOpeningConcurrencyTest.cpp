// A file opened read-only while another program edits it: every node the
// read-only opening shows is one state of the file, its count, record and
// points read together, and it never writes more points than the count the
// host read. The editor is this test program run again (ChildProgram) with
// the child tests at the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "support/BenchFixtures.h"
#include "support/ChildProgram.h"
#include "support/FileBytes.h"
#include "support/GuardedNodeBuffers.h"
#include "support/TempFolder.h"

namespace {

constexpr const char* FILE_VARIABLE = "FERROX_READER_CHILD_FILE";
constexpr const char* GO_VARIABLE = "FERROX_READER_CHILD_GO";
constexpr int NODES = 15;
constexpr int POINTS_PER_NODE = 3000;
constexpr int ROUNDS = 12;
constexpr int MAX_NODE_POINTS = 65535;
// The box every round deletes: x up to a split plane of the tree, so that
// some nodes lose every point, some a part and some none.
constexpr double BOX_X = 100.0;

std::vector<double> deletionBox() { return {BOX_X / 2, 100, 50, 1, 0, 0, BOX_X / 2, 0, 1, 0, 101, 0, 0, 1, 51}; }

// A node's points as one getNodePoints call hands them out.
struct Shown {
    int count = 0;
    std::vector<double> xyz = std::vector<double>(size_t(MAX_NODE_POINTS) * 3);
    std::vector<unsigned char> attributes = std::vector<unsigned char>(size_t(MAX_NODE_POINTS) * 5);
    int inBox() const {
        int n = 0;
        for (int i = 0; i < count; ++i) n += xyz[size_t(i) * 3] < BOX_X;
        return n;
    }
    // Whether the points inside the box share one class, and those outside
    // another (a restore brings points back with the class they had).
    bool oneClassEachSide() const {
        int seen[2] = {-1, -1};
        for (int i = 0; i < count; ++i) {
            int& side = seen[xyz[size_t(i) * 3] < BOX_X];
            const int cls = attributes[size_t(i) * 5 + 4];
            if (side != -1 && side != cls) return false;
            side = cls;
        }
        return true;
    }
};

Shown shownNode(int id, int node) {
    Shown shown;
    shown.count = getNodePoints(shown.xyz.data(), shown.attributes.data(), id, node, false);
    return shown;
}

class ReadOnlyOpening : public testing::TestWithParam<int> {
protected:
    void TearDown() override {
        // A test that stopped early ends its editor, which ends the waiter.
        if (waiter.joinable()) {
            editor->kill(SIGKILL);
            waiter.join();
        }
        resetQuietly();
    }
    // Runs the child test `child` as the editor of file, and waits until it
    // has the file open.
    void startEditor(const char* child, const TempFile& file) {
        editor = std::make_unique<ChildProgram>(
            std::string("ReadOnlyOpeningChild.") + child,
            std::vector<std::string>{std::string(FILE_VARIABLE) + "=" + file.path(),
                                     std::string(GO_VARIABLE) + "=" + go()});
        ASSERT_TRUE(editor->started());
        char byte = 0;
        ASSERT_TRUE(editor->readByte(byte)) << "the editor opened the file";
    }
    // Starts the editor's rounds; done turns true once it has ended.
    void letEditorGo() {
        waiter = std::thread([this] {
            char b;
            while (editor->readByte(b)) {
            }
            done.store(true);
        });
        FileBytes::write(go(), {1});
    }
    // The editor's wait status, once it has ended.
    int editorStatus() {
        waiter.join();
        return editor->wait();
    }
    std::string go() const { return folder.path() + "/go"; }

    TempFolder folder;
    std::unique_ptr<ChildProgram> editor;
    std::thread waiter;
    std::atomic<bool> done{false};
};

// The editor sets one class on every point, deletes a box, sets another
// class on the points left and restores, round after round; the reader reads
// every node all the while. A node the reader shows is whole (every point
// or every point outside the box), and the points on each side of the box
// share a class, as in each state of the file; after the editor has gone,
// the reader shows the file as it is.
TEST_P(ReadOnlyOpening, EachNodeShownIsOneStateOfTheFile) {
    const int version = GetParam();
    TempFile file("edited.ktr", BenchFixtures::spreadCloud(version, NODES, POINTS_PER_NODE).bytes());
    // The editor has set one class when it says it has the file open.
    ASSERT_NO_FATAL_FAILURE(startEditor("DISABLED_EditsRoundAfterRound", file));

    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(file.widePath().c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(id, 0);
    EXPECT_NE(printed.find(" is open for editing in another opening or program; it is opened read-only, each node "
                           "as that opening has left it when the node is read"),
              std::string::npos)
        << printed;
    std::vector<int> whole(NODES), outside(NODES);
    for (int n = 0; n < NODES; ++n) {
        const Shown shown = shownNode(id, n);
        whole[size_t(n)] = shown.count;
        outside[size_t(n)] = shown.count - shown.inBox();
    }

    letEditorGo();
    const auto check = [&](int n, const Shown& shown) {
        const bool isWhole = shown.count == whole[size_t(n)];
        const bool isCut = shown.count == outside[size_t(n)] && shown.inBox() == 0;
        EXPECT_TRUE(isWhole || isCut) << "node " << n << " shows " << shown.count << " points, " << shown.inBox()
                                      << " in the box; whole " << whole[size_t(n)] << ", outside " << outside[size_t(n)];
        EXPECT_TRUE(shown.oneClassEachSide()) << "node " << n << " shows points of two edits";
    };
    int reads = 0;
    while (!done.load() && !HasFailure())
        for (int n = 0; n < NODES && !HasFailure(); ++n, ++reads) check(n, shownNode(id, n));
    ASSERT_EQ(editorStatus(), 0);
    EXPECT_GT(reads, 0);

    // The editor ended with the box deleted: the reader shows that, counts
    // included, as a new opening does.
    long long total = 0;
    for (int n = 0; n < NODES; ++n) {
        const Shown shown = shownNode(id, n);
        EXPECT_EQ(shown.count, outside[size_t(n)]) << "node " << n;
        check(n, shown);
        total += outside[size_t(n)];
    }
    EXPECT_EQ(getPointCount(id), total);
}

// A host that sizes its buffers exactly from the counts it read, while
// another program deletes and restores round after round: the tree's counts
// first, then node by node with getNodePointCount (and every point selected
// before the marks are read). No call writes past the count read: the bytes
// after each buffer stay as they were.
TEST_P(ReadOnlyOpening, BuffersSizedFromTheCountsReadAreNeverOverrun) {
    const int version = GetParam();
    TempFile file("grown.ktr", BenchFixtures::spreadCloud(version, NODES, POINTS_PER_NODE).bytes());
    ASSERT_NO_FATAL_FAILURE(startEditor("DISABLED_DeletesAndRestoresRoundAfterRound", file));
    const int id = loadQuietly(file);
    ASSERT_EQ(id, 0);
    letEditorGo();
    long long reads = 0;
    const auto read = [&](int n, int count, bool marks) {
        ++reads;
        GuardedNodeBuffers buffers(count, POINTS_PER_NODE);
        EXPECT_LE(getNodePoints(buffers.xyz(), buffers.attributes(), id, n, false), count) << "node " << n;
        EXPECT_TRUE(buffers.guardsIntact()) << "points past the count read, node " << n << " after " << reads;
        if (!marks) return;
        selectAllPoints();
        EXPECT_LE(getNodeSelections(buffers.marks(), id, n), count) << "node " << n;
        EXPECT_TRUE(buffers.guardsIntact()) << "marks past the count read, node " << n << " after " << reads;
    };
    const auto pass = [&] {
        std::vector<char> tree(size_t(NODES) * 3);
        getTreeStructure(id, tree.data());
        for (int n = 0; n < NODES && !HasFailure(); ++n)
            read(n, int(uint8_t(tree[size_t(n) * 3 + 1])) | int(uint8_t(tree[size_t(n) * 3 + 2])) << 8, false);
        for (int n = 0; n < NODES && !HasFailure(); ++n) read(n, getNodePointCount(id, n), true);
    };
    while (!done.load() && !HasFailure()) pass();
    ASSERT_EQ(editorStatus(), 0);
    pass();
    EXPECT_GT(reads, 0);
}

INSTANTIATE_TEST_SUITE_P(BothVersions, ReadOnlyOpening, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

void tellParent(char byte) { ASSERT_EQ(::write(ChildProgram::pipeToParent(), &byte, 1), 1); }

// In a child: opens the parent's file, the first opening of it, for editing.
void openEditedFile() {
    const std::string narrow(std::getenv(FILE_VARIABLE));
    ASSERT_EQ(loadPointCloudFile(std::wstring(narrow.begin(), narrow.end()).c_str()), 0);
}

void waitForGo() {
    while (::access(std::getenv(GO_VARIABLE), F_OK) != 0) ::usleep(1000);
}

void setEveryClass(unsigned char value) {
    selectAllPoints();
    setLasValueOnSelectedPoints(value);
}

// The child of the test above; skips when run on its own.
TEST(ReadOnlyOpeningChild, DISABLED_EditsRoundAfterRound) {
    if (std::getenv(FILE_VARIABLE) == nullptr) GTEST_SKIP() << "runs only as a child";
    ASSERT_NO_FATAL_FAILURE(openEditedFile());
    setEveryClass(1);
    tellParent('o');
    waitForGo();
    const std::vector<double> box = deletionBox();
    for (int round = 0; round < ROUNDS; ++round) {
        if (round > 0) restorePointCloud(0);
        setEveryClass(static_cast<unsigned char>(2 + round % 2));
        clearSelectedPoints();
        selectPointsByVolume(box.data(), 15, false, false);
        deleteSelectedPoints();
        // Only the points left take this class: a deleted point shown
        // would carry the one before.
        setEveryClass(static_cast<unsigned char>(4 + round % 2));
    }
    std::_Exit(0);
}

// The child of the test of buffers above: deletes the box and restores,
// round after round for a few seconds; skips when run on its own.
TEST(ReadOnlyOpeningChild, DISABLED_DeletesAndRestoresRoundAfterRound) {
    if (std::getenv(FILE_VARIABLE) == nullptr) GTEST_SKIP() << "runs only as a child";
    ASSERT_NO_FATAL_FAILURE(openEditedFile());
    tellParent('o');
    waitForGo();
    const std::vector<double> box = deletionBox();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        selectPointsByVolume(box.data(), 15, false, false);
        deleteSelectedPoints();
        restorePointCloud(0);
    }
    std::_Exit(0);
}

}  // namespace
