// The undo history under threads: snapshots recorded by many processing
// jobs at once into one group and one backup file, and undo and redo jobs
// racing a host thread that reads points, a camera that loads nodes and a
// host that clears the history.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <glm/glm.hpp>

#include "FerroxEngine.h"
#include "capi/RecordingCloudTest.h"
#include "core/FreeSpace.h"
#include "support/LoadFixtures.h"
#include "support/NodeEdits.h"
#include "support/PointStates.h"
#include "support/TestTime.h"
#include "tree/KTRNode.h"

namespace {

using HistoryConcurrencyTest = RecordingCloudTest;

// 63 nodes painted by the processing pool's jobs: each records its block
// once, whole and at its own position, so the undo gives back every byte.
TEST_F(HistoryConcurrencyTest, SnapshotsFromManyJobsMakeOneExactBackup) {
    for (int version : {17, 18}) {
        SCOPED_TRACE(version);
        open(LoadFixtures::balancedTree(version, BOX, 6, 40, false), "many.ktr");
        const auto before = file->read();
        long long blocks = 0;
        for (int n = 0; n < LoadFixtures::nodeCount(id); ++n) blocks += LoadFixtures::node(id, n)->getDiskSize();

        startHistoryRecording(folder.widePath().c_str(), 2);
        const unsigned char rgb[3] = {1, 2, 3};
        activateColourProcess(rgb, 100, 100);
        const double half[4] = {20, 10, 10, 18};
        selectPointsByVolume(half, 4, false, false);
        activateColourProcess(rgb, 100, 50);
        selectPointsByVolume(EVERYTHING, 4, false, false);
        ASSERT_TRUE(stopHistoryRecording());
        ASSERT_EQ(folder.files().size(), 1u);
        EXPECT_EQ(static_cast<long long>(folder.read(folder.files()[0]).size()), blocks);
        const auto after = file->read();
        ASSERT_NE(after, before);

        undo();
        NodeEdits::settle();
        EXPECT_EQ(file->read(), before);
        redo();
        NodeEdits::settle();
        EXPECT_EQ(file->read(), after);
        clearHistory();
        resetQuietly();
    }
}

// Jobs that snapshot their nodes at once each see the disk budget the ones
// before them left: with room for two blocks above the reserve of 1 GiB (the
// second may take the budget below it; the third is refused), exactly two of
// many nodes snapshotted at the same moment are recorded.
TEST_F(HistoryConcurrencyTest, SnapshotsTakenAtOnceRecordNoMoreThanTheBudget) {
    open(LoadFixtures::balancedTree(17, BOX, 5, 40, false), "budget.ktr");
    const int nodes = LoadFixtures::nodeCount(id);
    const long long block = LoadFixtures::node(id, 0)->getDiskSize();
    for (int n = 0; n < nodes; ++n) ASSERT_EQ(LoadFixtures::node(id, n)->getDiskSize(), block);
    constexpr long long GIB = 1073741824LL;
    FreeSpace::setSource([block](const std::string&) { return GIB + 1 + block; });
    struct Restore {
        ~Restore() { FreeSpace::setSource(nullptr); }
    } restore;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        startHistoryRecording(folder.widePath().c_str(), 2);
        std::atomic<int> ready{0}, recorded{0};
        std::vector<std::thread> jobs;
        for (int n = 0; n < nodes; ++n) {
            jobs.emplace_back([&, n] {
                KTRNode* node = LoadFixtures::node(id, n);
                ++ready;
                while (ready.load() < nodes) std::this_thread::yield();
                if (node->historySnapshot()) ++recorded;
            });
        }
        for (std::thread& job : jobs) job.join();
        EXPECT_EQ(recorded.load(), 2);
        stopHistoryRecording();
        clearHistory();
    }
}

// Undo and redo jobs change nodes while a host thread pages through the
// selection and counts points, and camera jobs load the nodes they unload.
TEST_F(HistoryConcurrencyTest, UndoRacesAHostReadingPoints) {
    open(LoadFixtures::balancedTree(18, BOX, 5, 40, false), "race.ktr");
    const double part[4] = {20, 10, 10, 14};
    selectPointsByVolume(part, 4, false, false);
    const auto before = file->read();
    startHistoryRecording(folder.widePath().c_str(), 1);
    deleteSelectedPoints();
    ASSERT_TRUE(stopHistoryRecording());
    const long long kept = getPointCount(id);
    const long long all = 31 * 40;
    ASSERT_LT(kept, all);

    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<double> xyz(300);
        std::vector<char> attributes(500);
        while (!done.load()) {
            const long long count = getPointCount(id);
            EXPECT_TRUE(count == kept || count == all || (count > kept && count < all)) << count;
            getSelectedPointsCount();
            getSelectedPoints(xyz.data(), attributes.data(), 0, 100);
        }
    });
    const LoadFixtures::Camera camera = LoadFixtures::lookAt({32, -60, 16}, {32, 16, 16});
    for (int i = 0; i < 20; ++i) {
        setCamera(0, camera.view, camera.projection, camera.eye, 1000, false, 60);
        if (i % 2 == 0)
            undo();
        else
            redo();
        // The host thread waits for each step, the reader does not.
        NodeEdits::settle();
    }
    NodeEdits::settle();
    done.store(true);
    reader.join();
    LoadFixtures::drainPools();
    // Ten undos and ten redos alternate: the deletion stands again.
    EXPECT_EQ(getPointCount(id), kept);
    undo();
    NodeEdits::settle();
    EXPECT_EQ(file->read(), before);
}

// Reads made straight after undo or redo, on the host's thread while the
// history's own thread applies the step, show the step applied: counts,
// points and selections alike.
TEST_F(HistoryConcurrencyTest, ReadsRightAfterUndoAndRedoShowTheStepApplied) {
    for (int version : {17, 18}) {
        SCOPED_TRACE(version);
        open(LoadFixtures::balancedTree(version, BOX, 4, 40, false), "reads.ktr");
        const int nodes = LoadFixtures::nodeCount(id);
        const int last = nodes - 1;
        const long long all = getPointCount(id);
        std::vector<double> xyz(40 * 3);
        std::vector<unsigned char> attributes(40 * 5);
        const auto selected = [&] {
            long long total = 0;
            std::vector<char> marks(40);
            for (int n = 0; n < nodes; ++n) total += getNodeSelections(marks.data(), id, n);
            return total;
        };

        // A selection step: undo empties the bits, redo puts them back.
        startHistoryRecording(folder.widePath().c_str(), 0);
        const double half[4] = {20, 10, 10, 18};
        selectPointsByVolume(half, 4, false, false);
        ASSERT_TRUE(stopHistoryRecording());
        const long long inHalf = selected();
        ASSERT_GT(inHalf, 0);
        ASSERT_LT(inHalf, all);
        for (int i = 0; i < 100; ++i) {
            undo();
            ASSERT_EQ(selected(), 0) << "after undo " << i;
            redo();
            ASSERT_EQ(selected(), inHalf) << "after redo " << i;
        }
        clearHistory();

        // A step that deletes every point. The points of the last node are
        // read into buffers sized from its count of before.
        ASSERT_EQ(getNodePointCount(id, last), 40);
        selectAllPoints();
        startHistoryRecording(folder.widePath().c_str(), 1);
        deleteSelectedPoints();
        ASSERT_TRUE(stopHistoryRecording());
        ASSERT_EQ(getPointCount(id), 0);
        for (int i = 0; i < 100; ++i) {
            undo();
            ASSERT_EQ(getPointCount(id), all) << "after undo " << i;
            redo();
            ASSERT_EQ(getNodePointCount(id, 0), 0) << "after redo " << i;
            undo();
            ASSERT_EQ(getNodePoints(xyz.data(), attributes.data(), id, last, false), 40) << "after undo " << i;
            redo();
            ASSERT_EQ(getPointCount(id), 0) << "after redo " << i;
        }

        // A host that waits for the whole count to come back before it
        // redoes: its redo finds the step on the redo list every time.
        const auto spinUntil = [&](long long count) {
            const auto limit = std::chrono::steady_clock::now() + TestTime::scaled(std::chrono::seconds(5));
            while (getPointCount(id) != count)
                if (std::chrono::steady_clock::now() > limit) return false;
            return true;
        };
        for (int i = 0; i < 50; ++i) {
            undo();
            ASSERT_TRUE(spinUntil(all)) << "undo " << i;
            redo();
            ASSERT_TRUE(spinUntil(0)) << "redo " << i << " was lost";
        }
        clearHistory();
        resetQuietly();
    }
}

// Version 17: an undo queued from another host thread while this one clears
// the history, records a deletion afresh (the nodes let their point ids go
// at its start) and undoes it. However the threads meet, the undo that finds
// a step puts back exactly the points it recorded: every point outside
// sphere A is shown in the end, and sphere A is deleted or shown whole.
TEST_F(HistoryConcurrencyTest, AnUndoFromAnotherThreadMeetsAHistoryThatLetsItsIdsGo) {
    open(LoadFixtures::balancedTree(17, BOX, 5, 40, false), "ids.ktr");
    const double a[4] = {20.0000137, 16.0000137, 16.0000137, 12.0000291};
    const double b[4] = {36.0000137, 16.0000137, 16.0000137, 12.0000291};
    const auto inA = [&](const PointKey& k) {
        const glm::dvec3 v = glm::dvec3(k.x, k.y, k.z) - glm::dvec3(a[0], a[1], a[2]);
        return glm::dot(v, v) <= a[3] * a[3];
    };
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        testing::internal::CaptureStdout();
        selectPointsByVolume(a, 4, false, false);
        startHistoryRecording(folder.widePath().c_str(), 1);
        deleteSelectedPoints();
        ASSERT_TRUE(stopHistoryRecording());
        std::thread other([] { undo(); });
        clearHistory();
        selectPointsByVolume(b, 4, false, false);
        startHistoryRecording(folder.widePath().c_str(), 1);
        deleteSelectedPoints();
        stopHistoryRecording();
        undo();
        other.join();
        NodeEdits::settle();
        testing::internal::GetCapturedStdout();
        size_t shownA = 0, deletedA = 0, deletedElsewhere = 0;
        for (const StoredPoint& p : readStoredPoints(id, file->read())) {
            if (inA(p.key))
                (p.state.deleted ? deletedA : shownA)++;
            else
                deletedElsewhere += p.state.deleted;
        }
        ASSERT_GT(shownA + deletedA, 0u);
        EXPECT_EQ(deletedElsewhere, 0u);
        EXPECT_TRUE(shownA == 0 || deletedA == 0) << shownA << " of sphere A shown, " << deletedA << " deleted";
        // The next round starts from every point shown, with no history.
        restorePointCloud(id);
        clearHistory();
    }
}

}  // namespace
