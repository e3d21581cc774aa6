// A host that forks a worker without exec and lets it end as programs end
// (exit, or a return from main): the child's copies of the engine's pools,
// locks and files are its parent's, so its exit ends at once with the
// status it chose, takes nothing of the parent's with it (backups, a
// build's partial output), and an engine call in the child returns at once
// with a line instead of waiting on a copy of a lock or a pool that no
// thread of the child will ever release.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "core/EnginePools.h"
#include "core/ForkedChild.h"
#include "support/LoadFixtures.h"
#include "support/PoolBlocker.h"
#include "support/TempFolder.h"
#include "support/TestTime.h"
#include "tree/KTRNode.h"

namespace {

const double BOX[6] = {0, 0, 0, 16, 16, 16};
const double EVERYWHERE[4] = {8, 8, 8, 100};

// How a forked child ended: its wait status, or not at all within the bound
// (it is killed then).
struct ChildEnd {
    bool ended = false;
    int status = 0;
    std::string output;  // what it wrote on standard output
    bool exitedWith(int code) const { return ended && WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

std::ostream& operator<<(std::ostream& out, const ChildEnd& end) {
    if (!end.ended) return out << "the child did not end (killed)";
    if (WIFSIGNALED(end.status)) return out << "the child was killed by signal " << WTERMSIG(end.status);
    return out << "the child exited with " << WEXITSTATUS(end.status);
}

// Forks a child that runs body with its standard output sent to the
// parent, then ends with exit(body's status), as a host's worker ends. The
// parent waits for it at most a few seconds.
ChildEnd runForkedChild(const std::function<int()>& body) {
    ChildEnd end;
    int output[2];
    if (::pipe(output) != 0) return end;
    std::fflush(nullptr);  // nothing buffered here is written twice
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(output[0]);
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[1]);
        std::exit(body());
    }
    ::close(output[1]);
    if (child < 0) {
        ::close(output[0]);
        return end;
    }
    end.ended = TestTime::waitUntil([&] { return ::waitpid(child, &end.status, WNOHANG) == child; },
                                    std::chrono::seconds(10));
    if (!end.ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    char chunk[512];
    for (ssize_t n; (n = ::read(output[0], chunk, sizeof chunk)) > 0;) end.output.append(chunk, size_t(n));
    ::close(output[0]);
    return end;
}

std::string refusedLines(int calls) {
    std::string lines;
    for (int i = 0; i < calls; ++i) lines += std::string(ForkedChild::REFUSED_LINE) + "\n";
    return lines;
}

class ForkedWorker : public testing::TestWithParam<int> {
protected:
    void SetUp() override { clearHistory(); }
    void TearDown() override {
        stopHistoryRecording();
        clearHistory();
        resetQuietly();
    }
    KtrFixtureWriter tree(int levels, int pointsPerNode) const {
        return LoadFixtures::balancedTree(GetParam(), BOX, levels, pointsPerNode, false);
    }
};

// Idle, with a cloud open whose class edit the undo history recorded (its
// backup in the host's folder), and after the cloud is closed: each child
// ends with its own status, and the parent's backup and file are as they
// were.
TEST_P(ForkedWorker, ExitEndsWithTheChildsStatusAndKeepsTheParentsFiles) {
    const ChildEnd idle = runForkedChild([] { return 3; });
    EXPECT_TRUE(idle.exitedWith(3)) << "idle: " << idle;

    const std::vector<uint8_t> original = tree(4, 50).bytes();
    TempFile file("forked_exit.ktr", original);
    const int id = loadQuietly(file);
    ASSERT_EQ(id, 0);
    TempFolder backups;
    selectPointsByVolume(EVERYWHERE, 4, false, false);
    startHistoryRecording(backups.widePath().c_str(), 2);
    setLasValueOnSelectedPoints(9);
    ASSERT_TRUE(stopHistoryRecording());
    const std::vector<std::string> kept = backups.files();
    ASSERT_FALSE(kept.empty());
    ASSERT_NE(file.read(), original);

    const ChildEnd loaded = runForkedChild([] { return 4; });
    EXPECT_TRUE(loaded.exitedWith(4)) << "a cloud open: " << loaded;
    EXPECT_EQ(backups.files(), kept) << "the child's exit removed the parent's backup";
    undo();
    getPointCount(id);  // applies the queued undo first
    EXPECT_EQ(file.read(), original) << "the parent's undo is whole";

    closePointCloud(id);
    const ChildEnd closed = runForkedChild([] { return 5; });
    EXPECT_TRUE(closed.exitedWith(5)) << "after closePointCloud: " << closed;
}

// While a deletion runs in the parent (its node jobs held queued behind
// every thread of the pool): the child's exit ends at once, and its engine
// calls (a close, a count, an opening) return their failure values at once,
// each with the line.
TEST_P(ForkedWorker, DuringARunningDeletionExitEndsAndCallsAreRefused) {
    TempFile file("forked_deleting.ktr", tree(6, 40).bytes());
    const int id = loadQuietly(file);
    ASSERT_EQ(id, 0);
    const long long total = getPointCount(id);
    selectPointsByVolume(EVERYWHERE, 4, false, false);
    ASSERT_EQ(getSelectedPointsCount(), total);

    PoolBlocker blocker(PointNodes::processingPool);
    std::thread deleting([] {
        testing::internal::CaptureStdout();
        deleteSelectedPoints();
        testing::internal::GetCapturedStdout();
    });
    const bool running = TestTime::waitUntil(
        [&] { return PointNodes::processingPool.getPendingCount() > blocker.blockingJobs(); });

    const ChildEnd exiting = runForkedChild([] { return 6; });
    const ChildEnd calling = runForkedChild([&] {
        closePointCloud(id);
        const long long count = getPointCount(id);
        const int opened = loadPointCloudFile(file.widePath().c_str());
        return count == 0 && opened == -1 ? 7 : 8;
    });
    blocker.release();
    deleting.join();
    ASSERT_TRUE(running) << "the deletion never queued its node jobs";

    EXPECT_TRUE(exiting.exitedWith(6)) << exiting;
    EXPECT_EQ(exiting.output, "");
    EXPECT_TRUE(calling.exitedWith(7)) << calling;
    EXPECT_EQ(calling.output, refusedLines(3));
    EXPECT_EQ(getPointCount(id), 0) << "the parent's deletion ran to its end";
}

// A build open in the parent: the child's exit leaves its partial output,
// and the parent's build goes on.
TEST(ForkedWorkerBuild, ExitLeavesTheParentsBuild) {
    TempFolder folder;
    const std::string path = folder.path() + "/building.ktr";
    const std::wstring wide(path.begin(), path.end());
    const double bounds[6] = {0, 0, 0, 1, 1, 1};
    ASSERT_TRUE(createKTR(wide.c_str(), bounds, 100, 0, 0));
    const double xyz[3] = {0.5, 0.5, 0.5};
    const char attributes[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(addPoints(xyz, attributes, 1));
    ASSERT_TRUE(std::filesystem::exists(path + ".partial"));

    const ChildEnd end = runForkedChild([] { return 9; });
    EXPECT_TRUE(end.exitedWith(9)) << end;
    EXPECT_TRUE(std::filesystem::exists(path + ".partial")) << "the child's exit removed the parent's build";
    EXPECT_TRUE(addPoints(xyz, attributes, 1));
    testing::internal::CaptureStdout();
    cancelKTR();
    testing::internal::GetCapturedStdout();
}

// Calls that take no lock are refused as well, so that the rule is one: a
// forked child makes no engine call.
TEST_P(ForkedWorker, EveryCallIsRefusedWithTheLine) {
    TempFile file("forked_calls.ktr", tree(2, 5).bytes());
    const int id = loadQuietly(file);
    ASSERT_EQ(id, 0);
    const ChildEnd end = runForkedChild([&] {
        const bool answers[] = {initEngine() == 0, getNodeCount(id) == 0, getVersion(id) == 0,
                                getKTRProgress(0) == 0, loadPointCloudFile(file.widePath().c_str()) == -1};
        for (bool answer : answers)
            if (!answer) return 1;
        return 0;
    });
    EXPECT_TRUE(end.exitedWith(0)) << end;
    EXPECT_EQ(end.output, refusedLines(5));
    EXPECT_EQ(getNodeCount(id), 3) << "the parent's cloud is open";
}

INSTANTIATE_TEST_SUITE_P(BothVersions, ForkedWorker, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

}  // namespace
