// A host that forks a worker without exec, by fork(), _Fork() (which runs
// no fork handler) or the raw system call, and lets it end as programs end
// (exit, or a return from main): the child's copies of the engine's pools,
// locks and files are its parent's, so its exit ends at once with the
// status it chose, takes nothing of the parent's with it (backups, a
// build's partial output), and an engine call in the child returns at once
// with a line instead of waiting on a copy of a lock or a pool that no
// thread of the child will ever release.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "core/EnginePools.h"
#include "core/ForkedChild.h"
#include "net/DataCache.h"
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

// The ways a host makes a child: fork() runs the fork handlers; _Fork()
// (glibc 2.34 and later) and the raw system call run none.
enum class ForkBy { Fork, UnderscoreFork, SystemCall };
const std::pair<const char*, ForkBy> FORK_KINDS[] = {
    {"fork()", ForkBy::Fork}, {"_Fork()", ForkBy::UnderscoreFork}, {"syscall(SYS_fork)", ForkBy::SystemCall}};

pid_t forkBy(ForkBy kind) {
    switch (kind) {
        case ForkBy::UnderscoreFork:
            return ::_Fork();
        case ForkBy::SystemCall:
#ifdef SYS_fork
            return pid_t(::syscall(SYS_fork));
#else
            return pid_t(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
#endif
        case ForkBy::Fork:
            break;
    }
    return ::fork();
}

// Forks a child that runs body with its standard output sent to the
// parent, then ends with exit(body's status), as a host's worker ends. The
// parent waits for it at most a few seconds.
ChildEnd runForkedChild(const std::function<int()>& body, ForkBy kind = ForkBy::Fork) {
    ChildEnd end;
    int output[2];
    if (::pipe(output) != 0) return end;
    std::fflush(nullptr);  // nothing buffered here is written twice
    const pid_t child = forkBy(kind);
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
// backup in the host's folder), and after the cloud is closed: each child,
// however it was made, ends with its own status, its engine calls are
// refused, and the parent's backup, file and next undo are as they were.
TEST_P(ForkedWorker, ExitEndsWithTheChildsStatusAndKeepsTheParentsFiles) {
    for (const auto& [name, kind] : FORK_KINDS) {
        const ChildEnd idle = runForkedChild([] { return 3; }, kind);
        EXPECT_TRUE(idle.exitedWith(3)) << name << ", idle: " << idle;
    }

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

    const std::vector<uint8_t> edited = file.read();
    for (const auto& [name, kind] : FORK_KINDS) {
        const ChildEnd loaded = runForkedChild([] { return 4; }, kind);
        EXPECT_TRUE(loaded.exitedWith(4)) << name << ", a cloud open: " << loaded;
        EXPECT_EQ(backups.files(), kept) << name << ": the child's exit removed the parent's backup";
        // Calls that would open a file and wait on the pools.
        const ChildEnd calling = runForkedChild(
            [&] {
                const int opened = loadPointCloudFile(file.widePath().c_str());
                selectPointsByVolume(EVERYWHERE, 4, true, false);
                const long long count = getPointCount(id);
                return opened == -1 && count == 0 ? 6 : 7;
            },
            kind);
        EXPECT_TRUE(calling.exitedWith(6)) << name << ", calling: " << calling;
        EXPECT_EQ(calling.output, refusedLines(3)) << name;
        EXPECT_EQ(backups.files(), kept) << name << ": the calling child's exit removed the parent's backup";
        EXPECT_EQ(file.read(), edited) << name << ": the child changed the parent's file";
    }
    testing::internal::CaptureStdout();
    undo();
    getPointCount(id);  // applies the queued undo first
    const std::string undone = testing::internal::GetCapturedStdout();
    EXPECT_EQ(undone.find("cannot be opened"), std::string::npos) << undone;
    EXPECT_EQ(file.read(), original) << "the parent's undo is whole";

    closePointCloud(id);
    for (const auto& [name, kind] : FORK_KINDS) {
        const ChildEnd closed = runForkedChild([] { return 5; }, kind);
        EXPECT_TRUE(closed.exitedWith(5)) << name << ", after closePointCloud: " << closed;
    }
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

// Every function the header exports, each called as a forked child would
// call it, with whether it answered its zero or failure value. Arguments are
// null or zero: a refused call reads none of them.
using Call = std::pair<const char*, std::function<bool()>>;
#define ANSWERS(name, ...) Call{#name, [&] { return __VA_ARGS__; }}
#define ANSWERS_VOID(name, ...) Call{#name, [&] { return name(__VA_ARGS__), true; }}

std::vector<Call> everyExportedCall(const std::wstring& path) {
    const wchar_t* p = path.c_str();
    return {
        ANSWERS(initEngine, initEngine() == 0),
        ANSWERS_VOID(shutdownEngine),
        ANSWERS_VOID(reset),
        ANSWERS(loadPointCloudFile, loadPointCloudFile(p) == -1),
        ANSWERS_VOID(closePointCloud, 0),
        ANSWERS_VOID(setEnabled, 0, false),
        ANSWERS_VOID(getHeader, 0, nullptr),
        ANSWERS_VOID(setHeader, 0, nullptr),
        ANSWERS(getVersion, getVersion(0) == 0),
        ANSWERS(getReserved, getReserved(0) == 0),
        ANSWERS(headerChanged, !headerChanged(0)),
        ANSWERS_VOID(setPointCloudProperties, 0, 0, 0, false, false, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        ANSWERS_VOID(setHideSelectedPoints, 0, true),
        ANSWERS_VOID(setPointCloudPosition, 0, nullptr),
        ANSWERS_VOID(setScale, 0, 2.0),
        ANSWERS_VOID(setMask, 0, true),
        ANSWERS_VOID(getBoundingBox, 0, nullptr),
        ANSWERS_VOID(getOrigin, 0, nullptr),
        ANSWERS(getPointCount, getPointCount(0) == 0),
        ANSWERS(getNodeCount, getNodeCount(0) == 0),
        ANSWERS_VOID(getTreeStructure, 0, nullptr),
        ANSWERS(getNodePoints, getNodePoints(nullptr, nullptr, 0, 0, false) == 0),
        ANSWERS(getNodePointCount, getNodePointCount(0, 0) == 0),
        ANSWERS(getNodeSelections, getNodeSelections(nullptr, 0, 0) == 0),
        ANSWERS_VOID(setCamera, 0, nullptr, nullptr, nullptr, 0, true, 0),
        ANSWERS(isNodeInFrustum, !isNodeInFrustum(0, 0, nullptr, nullptr)),
        ANSWERS_VOID(unregisterWindow, 0),
        ANSWERS_VOID(registerCacheCallback, nullptr),
        ANSWERS_VOID(setRenderCamera, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
        ANSWERS_VOID(setForceRender, true),
        ANSWERS_VOID(render),
        ANSWERS_VOID(savePPMImage, p),
        ANSWERS_VOID(activateClipBox, nullptr, nullptr, 0),
        ANSWERS_VOID(activateShader, nullptr, nullptr, 0, 0, 0, 0, false, nullptr, nullptr, nullptr),
        ANSWERS_VOID(setLasClassifications, nullptr),
        ANSWERS(findClosestPoint, findClosestPoint(nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr) == -1),
        ANSWERS(findWorldPoint, findWorldPoint(nullptr, nullptr, nullptr, nullptr, nullptr) == -1),
        ANSWERS_VOID(getWindowPoints, 0, nullptr, nullptr, 0, 0),
        ANSWERS(getWindowPointCount, getWindowPointCount(0) == 0),
        ANSWERS_VOID(selectPointsByVolume, EVERYWHERE, 4, false, false),
        ANSWERS_VOID(selectPointsByScreen, nullptr, nullptr, nullptr, nullptr, 0, false, false),
        ANSWERS_VOID(selectAllPoints),
        ANSWERS_VOID(clearSelectedPoints),
        ANSWERS_VOID(invertSelectedPoints),
        ANSWERS(getSelectedPointsCount, getSelectedPointsCount() == 0),
        ANSWERS_VOID(getSelectedPoints, nullptr, nullptr, 0, 0),
        ANSWERS_VOID(activateMatch, false, false, nullptr, 0, 0),
        ANSWERS_VOID(activateColourProcess, nullptr, 0, 0),
        ANSWERS_VOID(activateLuminanceProcess, 0, 0),
        ANSWERS_VOID(deleteSelectedPoints),
        ANSWERS_VOID(restorePointCloud, 0),
        ANSWERS_VOID(setLasValueOnSelectedPoints, 9),
        ANSWERS_VOID(startHistoryRecording, p, 2),
        ANSWERS(stopHistoryRecording, !stopHistoryRecording()),
        ANSWERS_VOID(undo),
        ANSWERS_VOID(redo),
        ANSWERS_VOID(clearHistory),
        ANSWERS(loadPointCloudNetwork, loadPointCloudNetwork(p) == -1),
        ANSWERS(getURLData, getURLData(nullptr, nullptr, nullptr) == 0),
        ANSWERS(loginNimbrel, loginNimbrel(p, p, 0) == -1),
        ANSWERS(getNimbrelStorage, getNimbrelStorage() == 0),
        ANSWERS(getNimbrelStorageLimit, getNimbrelStorageLimit() == 0),
        ANSWERS(getNimbrelTier, getNimbrelTier() == 1),
        ANSWERS_VOID(resetNimbrelNetwork),
        ANSWERS(listNimbrelFiles, [] {
            const wchar_t* files = listNimbrelFiles();
            return files == nullptr || *files == 0;
        }()),
        ANSWERS_VOID(emailNimbrelLink, p, p, 1),
        ANSWERS(deleteNimbrelFile, !deleteNimbrelFile(p)),
        ANSWERS(loadPointCloudNimbrel, loadPointCloudNimbrel(p) == -1),
        ANSWERS(uploadNimbrelFile, !uploadNimbrelFile(p)),
        ANSWERS_VOID(abortNimbrelUpload),
        ANSWERS(getNimbrelUploadProgress, getNimbrelUploadProgress() == 0),
        ANSWERS(createKTR, !createKTR(p, nullptr, 1, 0, 0)),
        ANSWERS(addPoints, !addPoints(nullptr, nullptr, 1)),
        ANSWERS_VOID(indexKTR, 0, 0, 0, 0),
        ANSWERS(getKTRProgress, getKTRProgress(0) == 0),
        ANSWERS_VOID(cancelKTR),
        ANSWERS(doPointCloudCollision, doPointCloudCollision(0, 0, 0, nullptr) == 0),
        ANSWERS(doMeshCollision, doMeshCollision(0, 0, nullptr, nullptr, 0, nullptr) == 0),
        ANSWERS_VOID(classifyPointsByDistance, nullptr, 1, nullptr, 1.0),
        ANSWERS_VOID(abortPointsByDistance),
        ANSWERS_VOID(selectPointsByTriangle, nullptr, nullptr, 0, 0),
        ANSWERS(testSurface, testSurface(nullptr, 0, 0, 0) == 0),
        ANSWERS_VOID(calculateErrors, nullptr, 0, 0, nullptr),
        ANSWERS_VOID(exportVoxelModel, 0, 0, p, false, 1, 1),
        ANSWERS(getVoxelProgress, getVoxelProgress() == 0),
        ANSWERS(getVoxelExportResult, getVoxelExportResult() == 0),
        ANSWERS(createTempCache, !createTempCache(p)),
        ANSWERS(addCachePoints, !addCachePoints(nullptr, nullptr, 1)),
        ANSWERS(getCacheCount, getCacheCount() == 0),
        ANSWERS_VOID(rewindCache),
        ANSWERS(transferCachePoints, !transferCachePoints(0, nullptr, nullptr)),
        ANSWERS_VOID(getCacheBoundingBox, nullptr),
        ANSWERS(closeTempCache, !closeTempCache()),
    };
}
#undef ANSWERS
#undef ANSWERS_VOID

// The names of the functions the header exports.
std::set<std::string> exportedNames() {
    std::ifstream header(std::string(KTR_TEST_SOURCE_DIR) + "/../src/KTRLib/FerroxEngine.h");
    std::stringstream text;
    text << header.rdbuf();
    const std::string all = text.str();
    // A line that starts with FERROX_API, the result type, then the name
    // before its parameters; the parameters may run over several lines.
    const std::regex declaration(R"(\nFERROX_API\s+[^;(]*?\b(\w+)\s*\()");
    std::set<std::string> names;
    for (std::sregex_iterator it(all.begin(), all.end(), declaration), end; it != end; ++it)
        names.insert((*it)[1].str());
    return names;
}

// Calls that take no lock are refused as well, so that the rule is one: a
// forked child, however made, makes no engine call. The calls are every
// function the header exports.
TEST_P(ForkedWorker, EveryCallIsRefusedWithTheLine) {
    TempFile file("forked_calls.ktr", tree(2, 5).bytes());
    const int id = loadQuietly(file);
    ASSERT_EQ(id, 0);
    const std::vector<Call> calls = everyExportedCall(file.widePath());
    std::set<std::string> called;
    for (const Call& call : calls) called.insert(call.first);
    ASSERT_EQ(called.size(), calls.size()) << "a function is called twice";
    const std::set<std::string> exported = exportedNames();
    ASSERT_GT(exported.size(), 80u) << "the header was not read";
    EXPECT_EQ(called, exported) << "the calls here and the header's functions differ";

    for (const auto& [name, kind] : FORK_KINDS) {
        // The names of the calls that did not answer their refused value,
        // one per line, on the pipe after the refused lines.
        const ChildEnd end = runForkedChild(
            [&] {
                std::string wrong;
                for (const Call& call : calls)
                    if (!call.second()) wrong += std::string(call.first) + " ";
                std::fflush(stdout);
                if (!wrong.empty()) {
                    wrong = "wrong answers: " + wrong + "\n";
                    if (::write(STDOUT_FILENO, wrong.data(), wrong.size()) < 0) return 2;
                }
                return wrong.empty() ? 0 : 1;
            },
            kind);
        EXPECT_TRUE(end.exitedWith(0)) << name << ": " << end;
        EXPECT_EQ(end.output, refusedLines(int(calls.size()))) << name;
    }
    EXPECT_EQ(getNodeCount(id), 3) << "the parent's cloud is open";
    EXPECT_EQ(file.read(), tree(2, 5).bytes()) << "a child changed the parent's file";
}

// Children forked while parent threads store node blocks in the cloud
// cache (its lock held while a block is stored), as a host's workers are
// forked while streamed clouds load: each child's exit ends with its own
// status, taking no copy of that lock. (Forks during TLS requests are a
// linked host's test: this program loads a TLS user before the engine.)
TEST(ForkedWorkerUnderLoad, ChildrenForkedWhileNodesAreStoredInTheCloudCacheEnd) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "this toolchain's address sanitizer takes no fork lock around its allocator: a child "
                    "forked while a parent thread allocates may wait on it for ever";
#endif
    std::atomic<bool> stop{false};
    std::atomic<long long> stored{0};
    std::vector<std::thread> parentThreads;
    for (int t = 0; t < 4; ++t) {
        parentThreads.emplace_back([&, t] {
            const NodeBlock block = std::make_shared<const std::vector<char>>(4096, char(t));
            for (long long n = 0; !stop.load(); ++n) {
                dataCache.Put(L"forked-" + std::to_wstring(t) + L"-" + std::to_wstring(n % 5000), block);
                ++stored;
            }
        });
    }
    ASSERT_TRUE(TestTime::waitUntil([&] { return stored.load() > 0; }));

    constexpr int CHILDREN = 300;
    int ended = 0;
    for (int i = 0; i < CHILDREN; ++i) {
        const int status = 10 + i % 100;
        const ChildEnd end = runForkedChild([status] { return status; });
        if (!end.exitedWith(status)) {
            ADD_FAILURE() << "child " << i << ": " << end;
            break;
        }
        ++ended;
    }
    stop.store(true);
    for (std::thread& thread : parentThreads) thread.join();
    dataCache.Clear();
    EXPECT_EQ(ended, CHILDREN);
}

INSTANTIATE_TEST_SUITE_P(BothVersions, ForkedWorker, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

}  // namespace
