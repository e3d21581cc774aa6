// Undo history through the C interface on real files in real folders: the
// KTR file's bytes are compared before an edit, after it, after undo and
// after redo; the backup files are read from the folder the host named.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "capi/OneCloudTest.h"
#include "core/BackupFile.h"
#include "core/FileMemoryMap.h"
#include "core/FreeSpace.h"
#include "edit/HistoryTracker.h"
#include "support/ForwardingFile.h"
#include "support/LoadFixtures.h"
#include "support/NodeEdits.h"
#include "support/NodePoints.h"
#include "support/RealScan.h"
#include "support/TempFolder.h"
#include "support/TmpfsMount.h"
#include "tree/HistoryGroup.h"
#include "tree/KTR.h"
#include "tree/KTRNode.h"

namespace {

const double BOX[6] = {0, 0, 0, 8, 4, 4};
constexpr long long GIB = 1073741824LL;

// Three nodes of 5 points each (the root and its two children).
KtrFixtureWriter smallTree(int version) { return LoadFixtures::balancedTree(version, BOX, 2, 5, false); }

std::string backupName(int n) { return "undo_" + std::to_string(n); }

// Every node of a cloud as the C interface reads it.
std::vector<NodeData> everyNode(int cloud) {
    std::vector<NodeData> all;
    for (int n = 0, count = getNodeCount(cloud); n < count; ++n) all.push_back(nodeDataOf(cloud, n));
    return all;
}

class HistoryTest : public OneCloudTest {
protected:
    void SetUp() override { clearHistory(); }
    void TearDown() override {
        stopHistoryRecording();
        clearHistory();
        FreeSpace::setSource(nullptr);
        OneCloudTest::TearDown();
    }
    KTRNode& node(long long index) { return *LoadFixtures::node(id, index); }
    std::vector<uint8_t> bytes() const { return file->read(); }
    // Undo (or redo) and wait until it has been applied.
    static void undoNow() {
        undo();
        NodeEdits::settle();
    }
    static void redoNow() {
        redo();
        NodeEdits::settle();
    }
    // The fixture as a.ktr on the mount: filling the mount leaves no room
    // for the edits' journal beside it.
    void openOn(const TmpfsMount& disk, const KtrFixtureWriter& writer) { openAt(disk.path() + "/a.ktr", writer); }
    std::vector<uint8_t> bytesOnDisk() const { return bytesAtPath(); }
    // A deletion step (type 1) that empties the given nodes, then a class
    // step (type 2) recorded from before its selection of sphere, as a host
    // brackets selecting and classifying. Undo twice reaches the deletion
    // and redo twice comes back: each prints nothing, moves its step to
    // the other list and leaves every node as it was at that point.
    void undoAndRedoTwoSteps(const std::vector<long long>& emptied, const double sphere[4]) {
        const long long total = getPointCount(id);
        startHistoryRecording(folder.widePath().c_str(), 1);
        for (long long n : emptied) node(n).setSelectionBits(std::vector<bool>(node(n).getPointCount(), true));
        deleteSelectedPoints();
        ASSERT_TRUE(stopHistoryRecording());
        for (long long n : emptied) ASSERT_EQ(node(n).getPointCount(), 0) << "node " << n;
        const auto deleted = everyNode(id);

        startHistoryRecording(folder.widePath().c_str(), 2);
        selectPointsByVolume(sphere, 4, false, false);
        ASSERT_GT(getSelectedPointsCount(), 0);
        setLasValueOnSelectedPoints(9);
        ASSERT_TRUE(stopHistoryRecording());
        const auto classified = everyNode(id);
        ASSERT_FALSE(classified == deleted) << "the class edit changed points";

        const auto apply = [](bool undoing, size_t undoSteps, size_t redoSteps) {
            testing::internal::CaptureStderr();
            undoing ? undoNow() : redoNow();
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(History::undoList.size(), undoSteps);
            EXPECT_EQ(History::redoList.size(), redoSteps);
        };
        apply(true, 1, 1);
        EXPECT_TRUE(everyNode(id) == deleted) << "every point has its class back";
        apply(true, 0, 2);
        // A version-17 deletion's undo brings its points back where the
        // deletion moved them, behind the kept ones.
        EXPECT_EQ(getPointCount(id), total) << "the deletion is undone";
        apply(false, 1, 1);
        EXPECT_TRUE(everyNode(id) == deleted);
        apply(false, 2, 0);
        EXPECT_TRUE(everyNode(id) == classified) << "every selected point has the class again";
    }
    // Free space as a figure, not a disk.
    static void freeSpaceIs(long long bytes) {
        FreeSpace::setSource([bytes](const std::string&) { return bytes; });
    }

    TempFolder folder;
};

TEST_F(HistoryTest, SelectionStepUndoesAndRedoesTheBits) {
    open(smallTree(17), "a.ktr");
    const double sphere[4] = {2, 2, 2, 1.5};
    selectPointsByVolume(sphere, 4, false, false);
    const long long before = getSelectedPointsCount();
    std::vector<std::vector<bool>> bitsBefore;
    for (int n = 0; n < 3; ++n) bitsBefore.push_back(node(n).getSelectionBits());

    startHistoryRecording(folder.widePath().c_str(), 0);
    invertSelectedPoints();
    EXPECT_TRUE(stopHistoryRecording());
    const long long after = getSelectedPointsCount();
    ASSERT_NE(before, after);
    EXPECT_TRUE(folder.files().empty()) << "a selection step keeps its bits in memory";

    for (int round = 0; round < 2; ++round) {
        undoNow();
        EXPECT_EQ(getSelectedPointsCount(), before);
        for (int n = 0; n < 3; ++n) EXPECT_EQ(node(n).getSelectionBits(), bitsBefore[size_t(n)]);
        redoNow();
        EXPECT_EQ(getSelectedPointsCount(), after);
    }
    // Clearing the selection drops the selection steps.
    clearSelectedPoints();
    undoNow();
    EXPECT_EQ(getSelectedPointsCount(), 0);
}

// Calls after which the selection steps would put back bits of points that
// are gone or moved drop every selection step; other steps stay.
TEST_F(HistoryTest, SelectionStepsAreDroppedByClearSelectAllAndDelete) {
    const double sphere[4] = {2, 2, 2, 1.5};
    const std::pair<const char*, void (*)()> calls[] = {
        {"clear", clearSelectedPoints}, {"select all", selectAllPoints}, {"delete", deleteSelectedPoints}};
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        open(smallTree(17), "a.ktr");
        startHistoryRecording(folder.widePath().c_str(), 2);
        NodeEdits::paint(node(1), 4, 4, 4);
        ASSERT_TRUE(stopHistoryRecording());
        startHistoryRecording(folder.widePath().c_str(), 0);
        selectPointsByVolume(sphere, 4, false, false);
        ASSERT_TRUE(stopHistoryRecording());
        ASSERT_EQ(History::undoList.size(), 2u);
        call();
        ASSERT_EQ(History::undoList.size(), 1u);
        EXPECT_EQ(History::undoList[0].getType(), 2);
        // The undo job raises the flag once it has changed the data.
        pointCloudsChanged = false;
        undoNow();
        EXPECT_TRUE(pointCloudsChanged);
        clearHistory();
        resetQuietly();
    }
}

TEST_F(HistoryTest, NothingRecordedAddsNoStepAndUndoOfNothingDoesNothing) {
    open(smallTree(17), "a.ktr");
    startHistoryRecording(folder.widePath().c_str(), 2);
    EXPECT_FALSE(stopHistoryRecording());
    EXPECT_TRUE(folder.files().empty()) << "an empty type-2 step leaves no file";
    EXPECT_TRUE(History::undoList.empty());
    const auto before = bytes();
    undoNow();
    redoNow();
    EXPECT_EQ(bytes(), before);
}

// Undo and redo called back to back, with no wait between: each step finds
// its list when it runs, in the order of the calls, so a redo right after
// an undo redoes it, and the other way round. A step with nothing to act on
// says so and changes nothing.
TEST_F(HistoryTest, BackToBackStepsFindTheStepTheOneBeforeLeft) {
    for (int version : {17, 18}) {
        SCOPED_TRACE(version);
        open(smallTree(version), "a.ktr");
        const long long total = getPointCount(id);
        startHistoryRecording(folder.widePath().c_str(), 1);
        LoadFixtures::selectEveryThird(id);
        deleteSelectedPoints();
        ASSERT_TRUE(stopHistoryRecording());
        const long long deleted = getPointCount(id);
        ASSERT_LT(deleted, total);

        undo();
        redo();
        EXPECT_EQ(getPointCount(id), deleted) << "the redo after the undo";
        EXPECT_EQ(History::undoList.size(), 1u);
        EXPECT_TRUE(History::redoList.empty());

        undoNow();
        ASSERT_EQ(getPointCount(id), total);
        redo();
        undo();
        EXPECT_EQ(getPointCount(id), total) << "the undo after the redo";
        EXPECT_TRUE(History::undoList.empty());
        EXPECT_EQ(History::redoList.size(), 1u);

        // One step, two undos and two redos: the second of each finds
        // nothing.
        redoNow();
        testing::internal::CaptureStdout();
        undo();
        undo();
        redo();
        redo();
        NodeEdits::settle();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, "Nothing to undo\nNothing to redo\n");
        EXPECT_EQ(getPointCount(id), deleted);
        EXPECT_EQ(History::undoList.size(), 1u);
        EXPECT_TRUE(History::redoList.empty());
        clearHistory();
        resetQuietly();
    }
}

// Each step type around an edit of its kind, on both versions: the whole
// KTR file is compared byte for byte. A version-17 deletion step brings the
// deleted points back where the deletion moved them, behind the kept ones:
// there the node table is compared, and the data after redo.
TEST_F(HistoryTest, EveryTypeRestoresTheExactBytes) {
    struct Case {
        int version, type;
        bool (*edit)(KTRNode&);
    };
    const Case cases[] = {
        {17, 2, [](KTRNode& n) { return NodeEdits::paint(n, 250, 1, 2); }},
        {18, 2, [](KTRNode& n) { return NodeEdits::paint(n, 250, 1, 2); }},
        {17, 1, [](KTRNode& n) { return NodeEdits::erase(n, {0, 2}); }},
        {18, 1, [](KTRNode& n) { return NodeEdits::erase(n, {1, 2}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + " type " + std::to_string(c.type));
        open(smallTree(c.version), "a.ktr");
        const auto before = bytes();
        startHistoryRecording(folder.widePath().c_str(), c.type);
        ASSERT_TRUE(c.edit(node(1)));
        ASSERT_TRUE(c.edit(node(1))) << "a second edit of the same node";
        ASSERT_TRUE(c.edit(node(2)));
        EXPECT_TRUE(stopHistoryRecording());
        const auto after = bytes();
        ASSERT_NE(after, before);
        const long long pointsAfter = getPointCount(id);
        const bool countsOnly = c.version == 17 && c.type == 1;
        const auto table = [&](std::vector<uint8_t> all) {
            all.resize(size_t(node(0).getPointDataByteLocation()));
            return all;
        };

        undoNow();
        if (countsOnly)
            EXPECT_EQ(table(bytes()), table(before));
        else
            EXPECT_EQ(bytes(), before) << "undo gives back the bytes from before the first edit";
        EXPECT_EQ(getPointCount(id), 15);
        redoNow();
        EXPECT_EQ(bytes(), after);
        EXPECT_EQ(getPointCount(id), pointsAfter);
        undoNow();
        EXPECT_EQ(countsOnly ? table(bytes()) : bytes(), countsOnly ? table(before) : before);
        clearHistory();
        EXPECT_TRUE(folder.files().empty());
        resetQuietly();
    }
}

// The folder lists its files sorted as text: the counter is process-wide,
// so "undo_10" may come before "undo_9" when earlier tests have counted.
std::vector<std::string> sortedNames(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(HistoryTest, BackupFilesAreNumberedAndHoldTheNodeBlocks) {
    open(smallTree(17), "a.ktr");
    const int base = fileCounter.load();
    std::vector<unsigned char> block1, block2;
    node(1).loadPointData(block1);
    node(2).loadPointData(block2);

    startHistoryRecording(folder.widePath().c_str(), 2);
    NodeEdits::paint(node(1), 1, 1, 1);
    NodeEdits::paint(node(2), 1, 1, 1);
    EXPECT_TRUE(stopHistoryRecording());
    ASSERT_EQ(folder.files(), std::vector<std::string>{backupName(base + 1)});
    std::vector<unsigned char> expected = block1;
    expected.insert(expected.end(), block2.begin(), block2.end());
    EXPECT_EQ(folder.read(backupName(base + 1)), expected);

    startHistoryRecording(folder.widePath().c_str(), 2);
    NodeEdits::paint(node(1), 2, 2, 2);
    EXPECT_TRUE(stopHistoryRecording());
    EXPECT_EQ(folder.files(), sortedNames({backupName(base + 1), backupName(base + 2)}));

    // Undo applies file 2 (then removes it) and writes the inverse to file 3.
    std::vector<unsigned char> painted;
    node(1).loadPointData(painted);
    undoNow();
    EXPECT_EQ(folder.files(), sortedNames({backupName(base + 1), backupName(base + 3)}));
    EXPECT_EQ(folder.read(backupName(base + 3)), painted);
    clearHistory();
    EXPECT_TRUE(folder.files().empty()) << "clearHistory removes the backups";
}

// The budget: more than 1 GiB must stay free on the folder's volume.
TEST_F(HistoryTest, PaintRecordingRefusesWhenTheBudgetIsSpent) {
    open(smallTree(17), "a.ktr");
    const long long block = node(1).getDiskSize();
    struct Case {
        long long free;
        bool first, second;
    };
    const Case cases[] = {
        {GIB, false, false},               // 1 GiB left is not enough
        {-1, false, false},                // a volume that cannot be asked gives no budget
        {GIB + block, true, false},        // one block, then exactly 1 GiB left
        {GIB + 1 + block, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        freeSpaceIs(c.free);
        startHistoryRecording(folder.widePath().c_str(), 2);
        EXPECT_EQ(node(1).historySnapshot(), c.first);
        EXPECT_EQ(node(2).historySnapshot(), c.second);
        EXPECT_EQ(stopHistoryRecording(), c.first);
        clearHistory();
    }
    // A refused paint leaves the node's bytes alone.
    freeSpaceIs(GIB);
    const auto before = bytes();
    startHistoryRecording(folder.widePath().c_str(), 2);
    EXPECT_FALSE(NodeEdits::paint(node(1), 9, 9, 9));
    EXPECT_FALSE(stopHistoryRecording());
    EXPECT_EQ(bytes(), before);
}

// Class values, set or classified, go on where a snapshot is refused: a
// step that recorded only some of the changed nodes cannot undo the edit
// and is not kept.
TEST_F(HistoryTest, AClassStepThatRanOutOfBudgetIsNotKept) {
    const double everything[4] = {4, 2, 2, 100};
    const double overTheBox[9] = {-10, -10, 2, 30, -10, 2, -10, 30, 2};
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::pair<const char*, std::function<void()>> edits[] = {
        {"set", [] { setLasValueOnSelectedPoints(9); }},
        {"classified", [&] { classifyPointsByDistance(overTheBox, 1, identity, 100.0); }},
    };
    for (const auto& [name, edit] : edits) {
        for (int version : {17, 18}) {
            SCOPED_TRACE(std::string(name) + ", version " + std::to_string(version));
            open(smallTree(version), "a.ktr");
            // Room for the first node's block only.
            freeSpaceIs(GIB + 1 + node(1).getDiskSize());
            selectPointsByVolume(everything, 4, false, false);
            const auto before = bytes();
            startHistoryRecording(folder.widePath().c_str(), 2);
            edit();
            ASSERT_NE(bytes(), before) << "the edit changed the file";
            testing::internal::CaptureStdout();
            EXPECT_FALSE(stopHistoryRecording());
            EXPECT_NE(testing::internal::GetCapturedStdout().find(
                          "Undo step dropped: its backup file could not be made or written in full"),
                      std::string::npos);
            EXPECT_TRUE(History::undoList.empty());
            EXPECT_TRUE(folder.files().empty());
            resetQuietly();
        }
    }
}

// A type-2 step whose backup file lost a block is never applied in part:
// nothing changes, the step is dropped with a printed reason, the other
// list stays as it was, and the next older step still applies.
TEST_F(HistoryTest, UndoAndRedoFromALostOrShortBackupChangeNothing) {
    struct Damage {
        const char* name;
        void (*apply)(const std::string& file);
    };
    const Damage damages[] = {
        {"gone", [](const std::string& f) { ASSERT_EQ(::unlink(f.c_str()), 0); }},
        {"empty", [](const std::string& f) { ASSERT_EQ(::truncate(f.c_str(), 0), 0); }},
        // The first node's block is whole, the second one byte short.
        {"short", [](const std::string& f) {
             std::FILE* in = std::fopen(f.c_str(), "rb");
             ASSERT_NE(in, nullptr);
             std::fseek(in, 0, SEEK_END);
             const long size = std::ftell(in);
             std::fclose(in);
             ASSERT_EQ(::truncate(f.c_str(), size - 1), 0);
         }},
    };
    for (bool redoing : {false, true}) {
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(redoing ? "redo, " : "undo, ") + damage.name);
            open(smallTree(17), "a.ktr");
            std::vector<unsigned char> rootBefore, rootNow;
            node(0).loadPointData(rootBefore);
            startHistoryRecording(folder.widePath().c_str(), 2);
            NodeEdits::paint(node(0), 3, 3, 3);
            ASSERT_TRUE(stopHistoryRecording());
            startHistoryRecording(folder.widePath().c_str(), 2);
            NodeEdits::paint(node(1), 4, 4, 4);
            NodeEdits::paint(node(2), 5, 5, 5);
            ASSERT_TRUE(stopHistoryRecording());
            if (redoing) undoNow();
            const auto before = bytes();
            auto& list = redoing ? History::redoList : History::undoList;
            ASSERT_EQ(list.size(), 1u + (redoing ? 0u : 1u));
            damage.apply(list.back().getFileName());

            testing::internal::CaptureStderr();
            redoing ? redoNow() : undoNow();
            const std::string printed = testing::internal::GetCapturedStderr();
            EXPECT_NE(printed.find(redoing ? "Redo not applied" : "Undo not applied"), std::string::npos)
                << printed;
            EXPECT_EQ(bytes(), before) << "no node of the step was given back";
            EXPECT_TRUE(History::redoList.empty());
            EXPECT_EQ(History::undoList.size(), 1u);
            undoNow();
            node(0).loadPointData(rootNow);
            EXPECT_EQ(rootNow, rootBefore) << "the older step still applies";
            clearHistory();
            resetQuietly();
        }
    }
}

// An undo whose inverse cannot be written (a full disk) changes nothing
// and keeps its step; once there is room it applies, and so does its redo.
TEST_F(HistoryTest, UndoOnAFullDiskKeepsTheStepForLater) {
    TmpfsMount disk(1);
    if (!disk.mounted()) GTEST_SKIP() << disk.skipReason();
    const std::wstring backups(disk.path().begin(), disk.path().end());
    open(smallTree(17), "a.ktr");
    const auto original = bytes();
    freeSpaceIs(2 * GIB);
    startHistoryRecording(backups.c_str(), 2);
    NodeEdits::paint(node(1), 4, 4, 4);
    NodeEdits::paint(node(2), 5, 5, 5);
    ASSERT_TRUE(stopHistoryRecording());
    const auto painted = bytes();
    ASSERT_TRUE(disk.fillLeaving(0));

    testing::internal::CaptureStderr();
    undoNow();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Undo not applied"), std::string::npos) << printed;
    EXPECT_EQ(bytes(), painted);
    EXPECT_EQ(History::undoList.size(), 1u);
    EXPECT_TRUE(History::redoList.empty());

    disk.dropFiller();
    undoNow();
    EXPECT_EQ(bytes(), original);
    redoNow();
    EXPECT_EQ(bytes(), painted);
    clearHistory();
}

// An undo whose nodes cannot be written (the edited file's disk is full)
// keeps its step, and says so; once there is room it applies whole.
TEST_F(HistoryTest, UndoThatCannotWriteItsNodesKeepsTheStepForLater) {
    TmpfsMount disk(1);
    if (!disk.mounted()) GTEST_SKIP() << disk.skipReason();
    openOn(disk, smallTree(17));
    const auto read = [this] { return bytesOnDisk(); };
    const auto original = read();
    const double everything[4] = {4, 2, 2, 100};
    selectPointsByVolume(everything, 4, false, false);
    startHistoryRecording(folder.widePath().c_str(), 2);
    setLasValueOnSelectedPoints(9);
    ASSERT_TRUE(stopHistoryRecording());
    const auto painted = read();
    ASSERT_NE(painted, original);
    // The undo's journal beside the file can take no byte.
    ASSERT_TRUE(disk.fillLeaving(0));

    testing::internal::CaptureStderr();
    undoNow();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Undo not applied: 3 nodes could not be given back their recorded points; the step stays "
                           "for a later try"),
              std::string::npos)
        << printed;
    EXPECT_EQ(read(), painted);
    EXPECT_EQ(History::undoList.size(), 1u);
    EXPECT_TRUE(History::redoList.empty());

    disk.dropFiller();
    undoNow();
    EXPECT_EQ(read(), original);
    redoNow();
    EXPECT_EQ(read(), painted);
    clearHistory();
}

TEST_F(HistoryTest, ANewStepDropsTheRedoSteps) {
    open(smallTree(17), "a.ktr");
    const auto original = bytes();
    startHistoryRecording(folder.widePath().c_str(), 2);
    NodeEdits::paint(node(1), 10, 10, 10);
    stopHistoryRecording();
    undoNow();
    startHistoryRecording(folder.widePath().c_str(), 2);
    NodeEdits::paint(node(2), 20, 20, 20);
    stopHistoryRecording();
    const auto latest = bytes();
    redoNow();
    EXPECT_EQ(bytes(), latest) << "the old inverse must not be replayed over the newer paint";
    undoNow();
    EXPECT_EQ(bytes(), original);
}

TEST_F(HistoryTest, CloseThenUndoTouchesNoFreedNode) {
    open(smallTree(17), "a.ktr");
    startHistoryRecording(folder.widePath().c_str(), 2);
    NodeEdits::paint(node(1), 1, 2, 3);
    stopHistoryRecording();
    // And a recording in progress when the cloud goes.
    startHistoryRecording(folder.widePath().c_str(), 0);
    selectAllPoints();
    resetQuietly();
    undoNow();
    redoNow();
    EXPECT_FALSE(stopHistoryRecording()) << "the recording lost the closed cloud's items";
    EXPECT_TRUE(History::undoList.empty());
    EXPECT_TRUE(folder.files().empty());
}

TEST_F(HistoryTest, TwoRecordersInOneFolderKeepTheirOwnFiles) {
    open(smallTree(17), "a.ktr");
    // Another process took the next name first.
    const std::string theirs = backupName(fileCounter.load() + 1);
    {
        std::FILE* f = std::fopen((folder.path() + "/" + theirs).c_str(), "wb");
        std::fputs("other recorder", f);
        std::fclose(f);
    }
    const auto before = bytes();
    startHistoryRecording(folder.widePath().c_str(), 2);
    NodeEdits::paint(node(1), 5, 5, 5);
    EXPECT_TRUE(stopHistoryRecording());
    const auto other = folder.read(theirs);
    EXPECT_EQ(std::string(other.begin(), other.end()), "other recorder");
    EXPECT_EQ(folder.files().size(), 2u);
    undoNow();
    EXPECT_EQ(bytes(), before);
}

TEST_F(HistoryTest, PaintThenUnrecordedDeleteThenUndo) {
    for (int version : {17, 18}) {
        SCOPED_TRACE(version);
        open(smallTree(version), "a.ktr");
        const auto before = bytes();
        startHistoryRecording(folder.widePath().c_str(), 2);
        NodeEdits::paint(node(1), 7, 7, 7);
        stopHistoryRecording();
        NodeEdits::erase(node(1), {0, 2});
        undoNow();
        // The recorded block and count come back whole: no kept point is
        // overwritten by another.
        EXPECT_EQ(bytes(), before);
        EXPECT_EQ(getPointCount(id), 15);
        resetQuietly();
    }
}

TEST_F(HistoryTest, StartingTwiceDropsTheUnfinishedRecording) {
    open(smallTree(17), "a.ktr");
    startHistoryRecording(folder.widePath().c_str(), 2);
    NodeEdits::paint(node(1), 3, 3, 3);
    startHistoryRecording(folder.widePath().c_str(), 0);
    EXPECT_TRUE(folder.files().empty()) << "the dropped recording's blocks go with it";
    EXPECT_FALSE(stopHistoryRecording()) << "no item of the first recording is kept";
    // Unknown types record nothing.
    startHistoryRecording(folder.widePath().c_str(), 7);
    selectAllPoints();
    EXPECT_FALSE(stopHistoryRecording());
}

TEST_F(HistoryTest, BackupInAFolderThatDoesNotExistRecordsNothing) {
    open(smallTree(17), "a.ktr");
    const std::wstring missing = folder.widePath() + L"/missing";
    startHistoryRecording(missing.c_str(), 2);
    EXPECT_FALSE(NodeEdits::paint(node(1), 3, 3, 3));
    EXPECT_FALSE(stopHistoryRecording());
}

// The engine's own edits, each bracketed by the type that undoes it.
TEST_F(HistoryTest, RealEditsUndoAndRedoByteForByte) {
    const double part[4] = {2, 2, 2, 1.5};
    const double everything[4] = {4, 2, 2, 100};
    struct Case {
        const char* name;
        int type;
        void (*edit)(int id, const double* part, const double* everything);
    };
    const Case cases[] = {
        {"delete", 1,
         [](int, const double* part, const double*) {
             selectPointsByVolume(part, 4, false, false);
             deleteSelectedPoints();
         }},
        {"restore", 1, [](int id, const double*, const double*) { restorePointCloud(id); }},
        {"class", 2,
         [](int, const double* part, const double*) {
             selectPointsByVolume(part, 4, false, false);
             setLasValueOnSelectedPoints(9);
         }},
        {"paint", 2,
         [](int, const double* part, const double* everything) {
             const unsigned char rgb[3] = {200, 10, 10};
             activateColourProcess(rgb, 100, 100);
             selectPointsByVolume(part, 4, false, false);
             activateColourProcess(rgb, 100, 60);
             selectPointsByVolume(everything, 4, false, false);
         }},
    };
    for (int version : {17, 18}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(version));
            open(smallTree(version), "a.ktr");
            if (std::string(c.name) == "restore") {
                const double all[4] = {4, 2, 2, 100};
                selectPointsByVolume(all, 4, false, false);
                deleteSelectedPoints();
            }
            const auto before = bytes();
            const long long pointsBefore = getPointCount(id);
            startHistoryRecording(folder.widePath().c_str(), c.type);
            c.edit(id, part, everything);
            EXPECT_TRUE(stopHistoryRecording());
            const auto after = bytes();
            ASSERT_NE(after, before);
            const long long pointsAfter = getPointCount(id);
            // A version-17 deletion step brings its points back where the
            // deletion moved them, behind the kept ones.
            const bool countsOnly = version == 17 && c.type == 1 && std::string(c.name) == "delete";
            const auto table = [&](std::vector<uint8_t> all) {
                all.resize(size_t(LoadFixtures::node(id, 0)->getPointDataByteLocation()));
                return all;
            };
            for (int round = 0; round < 2; ++round) {
                undoNow();
                EXPECT_EQ(countsOnly ? table(bytes()) : bytes(), countsOnly ? table(before) : before);
                EXPECT_EQ(getPointCount(id), pointsBefore);
                redoNow();
                EXPECT_EQ(bytes(), after);
                EXPECT_EQ(getPointCount(id), pointsAfter);
            }
            clearHistory();
            EXPECT_TRUE(folder.files().empty());
            resetQuietly();
        }
    }
}

TEST_F(HistoryTest, RealPaintThenUnrecordedDeleteThenUndo) {
    const double everything[4] = {4, 2, 2, 100};
    const double part[4] = {2, 2, 2, 1.5};
    for (int version : {17, 18}) {
        SCOPED_TRACE(version);
        open(smallTree(version), "a.ktr");
        const auto before = bytes();
        startHistoryRecording(folder.widePath().c_str(), 2);
        const unsigned char rgb[3] = {0, 250, 0};
        activateColourProcess(rgb, 100, 100);
        selectPointsByVolume(everything, 4, false, false);
        EXPECT_TRUE(stopHistoryRecording());
        selectPointsByVolume(part, 4, false, false);
        ASSERT_GT(getSelectedPointsCount(), 0);
        deleteSelectedPoints();
        undoNow();
        EXPECT_EQ(bytes(), before);
        EXPECT_EQ(getPointCount(id), 15);
        resetQuietly();
    }
}

// A node whose bytes cannot be read records no block (position -1), and
// applying such an item leaves the node as it is.
TEST(HistoryItemTest, UnreadableNodeRecordsNoBlock) {
    TempFolder folder;
    std::atomic<int> counter{0};
    auto stream = BackupFile::create(folder.path(), counter);
    ASSERT_TRUE(stream);
    KTRNode detached;  // no byte source
    HistoryItem item(&detached, 2, stream.get());
    EXPECT_EQ(item.getFilePointer(), -1);
    stream->close();
    EXPECT_TRUE(folder.read("undo_1").empty());

    HistoryGroup group(2);
    group.setPath(folder.widePath());
    group.addHistoryItem(item);
    EXPECT_TRUE(group.backupFailed()) << "a step without every block is not whole";
    HistoryGroup inverse = group.process();
    EXPECT_EQ(detached.getPointCount(), 0);
}

// A node emptied by the step below a class step holds no bytes: giving it
// back its empty state needs no write, and must not keep the class step on
// its list (where every undo would apply it again and never reach the
// deletion below it).
TEST_F(HistoryTest, AClassStepOverANodeEmptiedBelowItMovesBetweenTheLists) {
    const double everything[4] = {4, 2, 2, 100};
    for (int version : {17, 18}) {
        SCOPED_TRACE(version);
        open(smallTree(version), "a.ktr");
        undoAndRedoTwoSteps({1}, everything);
        clearHistory();
        resetQuietly();
    }
}

// The real scan laid out 3 x 3 times: a version-18 build has nodes without
// points, which a whole-node selection records with empty blocks.
class HistoryOnTheRealScan : public HistoryTest, public testing::WithParamInterface<int> {};

TEST_P(HistoryOnTheRealScan, ClassAndDeletionStepsMoveBetweenTheLists) {
    if (!RealScan::available()) GTEST_SKIP() << RealScan::skipReason();
    double bounds[6];
    file = RealScan::buildTiled(GetParam(), 3, bounds);
    ASSERT_TRUE(file);
    id = loadQuietly(*file);
    ASSERT_EQ(id, 0);
    const double sphere[4] = {(bounds[0] + bounds[3]) / 2, (bounds[1] + bounds[4]) / 2, (bounds[2] + bounds[5]) / 2,
                              (bounds[3] - bounds[0]) / 3};
    // Leaves near the sphere's centre: the class step records them whole.
    std::vector<long long> emptied;
    for (long long n = 0; n < getNodeCount(id) && emptied.size() < 3; ++n) {
        double centre[3];
        node(n).getNodeCenter(centre);
        const double dx = centre[0] - sphere[0], dy = centre[1] - sphere[1], dz = centre[2] - sphere[2];
        if (node(n).getChildren()->empty() && node(n).getPointCount() > 0 &&
            dx * dx + dy * dy + dz * dz < sphere[3] * sphere[3] / 4)
            emptied.push_back(n);
    }
    ASSERT_FALSE(emptied.empty());
    undoAndRedoTwoSteps(emptied, sphere);
}

INSTANTIATE_TEST_SUITE_P(BothVersions, HistoryOnTheRealScan, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

// An edit the file refuses (its journal finds no room) changes nothing; the
// step recorded around it applies cleanly, the disk still full, instead of
// reporting nodes it could not give back.
TEST_F(HistoryTest, AStepAroundARefusedEditAppliesCleanly) {
    const double everything[4] = {4, 2, 2, 100};
    struct Case {
        int version, type;
        void (*edit)();
    };
    const Case cases[] = {
        {17, 2, [] { setLasValueOnSelectedPoints(9); }},
        {18, 2, [] { setLasValueOnSelectedPoints(9); }},
        {18, 1, [] { deleteSelectedPoints(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + " type " + std::to_string(c.type));
        TmpfsMount disk(1);
        if (!disk.mounted()) GTEST_SKIP() << disk.skipReason();
        openOn(disk, smallTree(c.version));
        freeSpaceIs(2 * GIB);
        const auto original = bytesOnDisk();
        ASSERT_TRUE(disk.fillLeaving(0));
        startHistoryRecording(folder.widePath().c_str(), c.type);
        selectPointsByVolume(everything, 4, false, false);
        testing::internal::CaptureStderr();
        c.edit();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(bytesOnDisk(), original) << "the edit was refused";
        const bool kept = stopHistoryRecording();

        testing::internal::CaptureStderr();
        undoNow();
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed.find("applied"), std::string::npos) << printed;
        EXPECT_EQ(bytesOnDisk(), original);
        EXPECT_TRUE(History::undoList.empty());
        EXPECT_EQ(History::redoList.size(), kept ? 1u : 0u);
        EXPECT_EQ(getPointCount(id), 15);
        clearHistory();
        resetQuietly();
    }
}

// A read-only second opening of the file is never written by an edit: it
// records no point data into a class step (an undo could not write it back,
// and would race the first opening's write of the same bytes).
TEST_F(HistoryTest, ASecondOpeningRecordsNoPointData) {
    open(smallTree(18), "a.ktr");
    const int second = loadQuietly(*file);
    ASSERT_EQ(second, 1);
    const auto before = bytes();
    startHistoryRecording(folder.widePath().c_str(), 2);
    selectAllPoints();
    setLasValueOnSelectedPoints(9);
    ASSERT_TRUE(stopHistoryRecording());
    const auto after = bytes();
    ASSERT_NE(after, before);
    ASSERT_EQ(History::undoList.size(), 1u);
    EXPECT_EQ(History::undoList[0].getHistoryItems().size(), 3u) << "the first opening's nodes only";
    testing::internal::CaptureStderr();
    undoNow();
    EXPECT_EQ(bytes(), before);
    redoNow();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(bytes(), after);
    EXPECT_EQ(History::undoList.size(), 1u);
}

// A byte source whose edits are written but, while refuse is set, never
// ended: finishEdit says so, as a file does whose put-back of a stopped
// call failed.
class NeverDurable : public ForwardingFile {
public:
    using ForwardingFile::ForwardingFile;
    bool finishEdit() override { return inner->finishEdit() && !refuse; }

    bool refuse = false;
};

// An undo whose edit the file cannot end is not applied for good (the
// journal undoes it at the next opening): the step keeps its items and
// backup, no inverse is handed out, and a later try applies it whole.
TEST(HistoryGroupTest, AStepWhoseEditIsNotMadeDurableStays) {
    struct Case {
        int version, type;
        bool (*edit)(KTRNode&);
    };
    const Case cases[] = {
        {17, 2, [](KTRNode& n) { return NodeEdits::paint(n, 250, 1, 2); }},
        {18, 1, [](KTRNode& n) { return NodeEdits::erase(n, {1, 2}); }},
    };
    FreeSpace::setSource([](const std::string&) { return 2 * GIB; });
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + " type " + std::to_string(c.type));
        TempFile temp("a.ktr", smallTree(c.version).bytes());
        TempFolder folder;
        auto map = std::make_shared<FileMemoryMap>();
        testing::internal::CaptureStdout();
        map->openFile(temp.widePath(), true, 0);
        auto file = std::make_shared<NeverDurable>(map);
        KTR ktr(file);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ktr.isLoaded()) << ktr.getError();
        const auto before = temp.read();

        HistoryGroup group;
        group.setPath(folder.widePath());
        group.setType(c.type);
        ktr.getRootNode()->setHistoryGroup(&group, false);
        for (long long n : {1, 2}) ASSERT_TRUE(c.edit(*static_cast<KTRNode*>(ktr.getNode(n))));
        ktr.getRootNode()->setHistoryGroup(nullptr, false);
        group.closeBackupFile();
        static_cast<KTRNode*>(ktr.getRootNode().get())->finishEdit();
        ASSERT_NE(temp.read(), before);

        file->refuse = true;
        HistoryGroup::Outcome outcome = HistoryGroup::Outcome::Applied;
        std::string why;
        HistoryGroup inverse = group.process(&outcome, &why);
        EXPECT_EQ(outcome, HistoryGroup::Outcome::NodesUnwritten);
        EXPECT_NE(why.find("could not end the edit"), std::string::npos) << why;
        EXPECT_TRUE(inverse.isEmpty());
        EXPECT_EQ(group.getHistoryItems().size(), 2u);
        EXPECT_FALSE(group.backupFailed());

        file->refuse = false;
        inverse = group.process(&outcome, &why);
        EXPECT_EQ(outcome, HistoryGroup::Outcome::Applied);
        EXPECT_EQ(temp.read(), before);
        inverse.dropItems();
    }
    FreeSpace::setSource(nullptr);
}

}  // namespace
