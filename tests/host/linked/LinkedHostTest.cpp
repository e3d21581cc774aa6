// A host built as hosts are: compiled against FerroxEngine.h and linked to
// libFerroxEngine.so, it reads the engine's exported variables by their
// names. Such a program holds its own copy of each variable (made by a copy
// relocation when it starts), and the library must read and write that very
// copy: a change the engine makes is a change the host sees.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "host/BlockPalette.h"
#include "support/TempFolder.h"
#include "support/TestTime.h"

namespace {

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The flag is written on the engine's threads too (undo); read and cleared
// as a host that polls it does.
bool changed() { return __atomic_load_n(&pointCloudsChanged, __ATOMIC_ACQUIRE); }
void clearChanged() { __atomic_store_n(&pointCloudsChanged, false, __ATOMIC_RELEASE); }

// perCell points in each cell of a grid of unit cells, spread inside the
// cell so that none repeats another.
struct Grid {
    int cells[3];
    int perCell;
    long long count() const { return (long long)cells[0] * cells[1] * cells[2] * perCell; }
};

// Builds a file through the interface, as a host makes its own clouds:
// type 0 a point cloud, 2 a voxel model. True when it was written.
bool build(const std::string& path, const Grid& grid, int type) {
    const double bounds[6] = {0, 0, 0, double(grid.cells[0]), double(grid.cells[1]), double(grid.cells[2])};
    if (!createKTR(wide(path).c_str(), bounds, grid.count(), type, 1.0f)) return false;
    std::vector<double> xyz;
    std::vector<char> attributes;
    for (int z = 0; z < grid.cells[2]; ++z)
        for (int y = 0; y < grid.cells[1]; ++y)
            for (int x = 0; x < grid.cells[0]; ++x)
                for (int k = 0; k < grid.perCell; ++k) {
                    const double inside = 0.2 + 0.05 * k;
                    xyz.insert(xyz.end(), {x + inside, y + inside, z + inside});
                    attributes.insert(attributes.end(), {char(10 * x), char(10 * y), char(10 * z), 50, 2});
                }
    if (!addPoints(xyz.data(), attributes.data(), int(grid.count()))) return false;
    testing::internal::CaptureStdout();
    indexKTR(0, 0.0001, 0, 1.0);
    const bool ended = TestTime::waitUntil([] { return getKTRProgress(2) == 0; }, std::chrono::seconds(60));
    testing::internal::GetCapturedStdout();
    return ended && getKTRProgress(3) == 0;
}

int openQuietly(const std::string& path) {
    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(wide(path).c_str());
    testing::internal::GetCapturedStdout();
    return id;
}

TEST(LinkedHost, PointCloudsChangedIsRaisedByALoadACloseAndAnUndo) {
    TempFolder folder;
    const std::string path = folder.path() + "/cloud.ktr";
    const Grid grid{{4, 4, 4}, 5};
    ASSERT_TRUE(build(path, grid, 0));

    clearChanged();
    int id = openQuietly(path);
    ASSERT_GE(id, 0);
    EXPECT_TRUE(changed()) << "after a load";
    clearChanged();
    closePointCloud(id);
    EXPECT_TRUE(changed()) << "after a close";

    id = openQuietly(path);
    ASSERT_GE(id, 0);
    startHistoryRecording(folder.widePath().c_str(), 1);
    selectAllPoints();
    deleteSelectedPoints();
    EXPECT_TRUE(stopHistoryRecording());
    EXPECT_EQ(getPointCount(id), 0);
    clearChanged();
    undo();
    // A call that reads points waits for the undo first.
    getSelectedPointsCount();
    EXPECT_TRUE(changed()) << "after an undo";
    EXPECT_EQ(getPointCount(id), grid.count());
    clearHistory();
    closePointCloud(id);
    clearChanged();
}

// The counters as the C part of this host (C11) reads them.
extern "C" void readVoxelCountersFromC(int out[4]);

// The OBJ is written into a pipe that the test empties only once it has
// seen the counters move: the export stands still in its writing stage
// meanwhile, and cannot end before the test has looked.
TEST(LinkedHost, TheVoxelCountersMoveDuringAnExportAndRestAfterIt) {
    TempFolder folder;
    const std::string cloud = folder.path() + "/cloud.ktr";
    // 2,000 voxels of 11 points: an OBJ of far more than a pipe holds.
    const Grid grid{{20, 10, 10}, 11};
    ASSERT_TRUE(build(cloud, grid, 0));
    const int id = openQuietly(cloud);
    ASSERT_GE(id, 0);
    const std::string model = folder.path() + "/model.obj";
    // The export writes each file beside its path first.
    const std::string beside = model + ".partial";
    ASSERT_EQ(::mkfifo(beside.c_str(), 0600), 0);

    EXPECT_EQ(voxelStageLimit.load(), 1);
    std::thread exporter([&] { exportVoxelModel(id, 0, wide(model).c_str(), false, 1.0, 1.0); });
    const int pipe = ::open(beside.c_str(), O_RDONLY | O_CLOEXEC);  // until the export opens it
    ASSERT_GE(pipe, 0);
    const bool writing = TestTime::waitUntil(
        [&] { return voxelStageCount.load() >= 1 && voxelProgressLimit.load() == grid.count() / 11; });
    EXPECT_TRUE(writing) << "stage " << voxelStageCount.load() << " of " << voxelStageLimit.load() << ", items "
                         << voxelProgressCount.load() << " of " << voxelProgressLimit.load();
    EXPECT_EQ(voxelStageLimit.load(), 4);
    EXPECT_LE(voxelProgressCount.load(), grid.count() / 11);
    int fromC[4];
    readVoxelCountersFromC(fromC);
    EXPECT_EQ(fromC[1], 4);
    EXPECT_EQ(fromC[3], grid.count() / 11);
    char bytes[1 << 16];
    long long total = 0;
    for (ssize_t n; (n = ::read(pipe, bytes, sizeof bytes)) != 0;) {
        if (n < 0) break;
        total += n;
    }
    ::close(pipe);
    exporter.join();
    EXPECT_GT(total, 2 << 16);
    EXPECT_EQ(getVoxelExportResult(), 1);
    for (int counter : {voxelStageCount.load(), voxelStageLimit.load(), voxelProgressCount.load(),
                        voxelProgressLimit.load()})
        EXPECT_EQ(counter, 1);
    readVoxelCountersFromC(fromC);
    for (int counter : fromC) EXPECT_EQ(counter, 1);
    closePointCloud(id);
    clearChanged();
}

// Logged out, the list is the empty text; the host reads it under its
// name, as the very text the call handed out.
TEST(LinkedHost, TheFileListIsTheTextListNimbrelFilesHandsOut) {
    const wchar_t* text = listNimbrelFiles();
    EXPECT_EQ(text, nimbrelFiles.c_str());
    EXPECT_EQ(nimbrelFiles, std::wstring());
}

// The cloud service imitation in a process of its own: its origin and the
// file of the authority its certificate comes from. Stopped when destroyed.
class ImitationProcess {
public:
    ImitationProcess() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(KTR_CLOUD_IMITATION_SERVER), nullptr};
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        std::string line;
        char c;
        while (pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        std::istringstream(line) >> origin >> authority;
    }
    ~ImitationProcess() {
        if (input >= 0) ::close(input);  // the server's input ends: it stops
        int status;
        if (pid > 0) ::waitpid(pid, &status, 0);
    }
    ImitationProcess(const ImitationProcess&) = delete;
    ImitationProcess& operator=(const ImitationProcess&) = delete;

    std::string origin, authority;

private:
    pid_t pid = -1;
    int input = -1;
};

// The engine trusts only the system's bundle of certificates. This process
// alone (a mount namespace of its own) sees a bundle that holds the test
// authority as well; the machine's bundle is not touched.
std::string trustInThisProcess(const std::string& authority, const std::string& folder) {
    const char* bundle = "/etc/ssl/certs/ca-certificates.crt";
    const std::string copy = folder + "/bundle.pem";
    {
        std::ofstream out(copy, std::ios::binary);
        out << std::ifstream(bundle, std::ios::binary).rdbuf() << std::ifstream(authority, std::ios::binary).rdbuf();
        if (!out) return "the bundle could not be written";
    }
    if (::unshare(CLONE_NEWNS) != 0) return "unshare: " + std::string(std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(copy.c_str(), bundle, nullptr, MS_BIND, nullptr) != 0)
        return "mount: " + std::string(std::strerror(errno));
    return std::string();
}

// Logs in to the imitation and lists the files; returns what went wrong,
// empty when nothing did. Changes this process's mount namespace.
std::string listFromTheImitation() {
    TempFolder folder;
    ImitationProcess service;
    if (service.origin.empty()) return "the imitation did not start";
    const std::string trust = trustInThisProcess(service.authority, folder.path());
    if (!trust.empty()) return trust;
    ::setenv("FERROX_CLOUD_API", service.origin.c_str(), 1);
    testing::internal::CaptureStdout();
    loginNimbrel(L"ada@example.com", L"pa55-word", 5);
    const wchar_t* text = listNimbrelFiles();
    testing::internal::GetCapturedStdout();
    if (nimbrelFiles != L"/bridge.ktr,2024-05-01T10:00:00.000Z,1048576,/pier.ktr,2024-05-02T08:30:00.000Z,900,")
        return "nimbrelFiles holds \"" + std::string(nimbrelFiles.begin(), nimbrelFiles.end()) + "\"";
    if (text != nimbrelFiles.c_str()) return "the list handed out is not nimbrelFiles";
    return std::string();
}

// A list from the service (the loopback imitation) is the text the host
// reads. The request runs on the calling thread, the one that sees the test
// authority, in a process of its own (a death test in the threadsafe style).
TEST(LinkedHost, NimbrelFilesAfterACloudServiceListIsTheListedText) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string wrong = listFromTheImitation();
            std::fputs(wrong.c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(wrong.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(LinkedHost, TotalNodesIsTheNodeCountOfTheModelOpenedLast) {
    TempFolder folder;
    const std::string path = folder.path() + "/model.kxm";
    ASSERT_TRUE(build(path, Grid{{8, 4, 2}, 1}, 2));
    const int id = openQuietly(path);
    ASSERT_GE(id, 0);
    EXPECT_GT(TOTAL_NODES, 1);
    EXPECT_EQ(TOTAL_NODES, getPointCount(id));
    closePointCloud(id);
    clearChanged();
}

TEST(LinkedHost, BlockListIsThePalette) { BlockPalette::expectPalette(blockList); }

}  // namespace

extern "C" int forkedWorkerEnd(int status, int seconds);

namespace {

// The shared library's static destructors run in a forked child's exit:
// they end at once with the child's own status, idle and with a cloud open.
TEST(LinkedHost, AForkedWorkerEndsWithItsOwnStatus) {
    const int seconds = int(10 * TestTime::factor());
    int status = forkedWorkerEnd(3, seconds);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 3) << "idle: " << status;

    TempFolder folder;
    const std::string path = folder.path() + "/forked.ktr";
    ASSERT_TRUE(build(path, Grid{{4, 4, 4}, 2}, 0));
    const int id = openQuietly(path);
    ASSERT_GE(id, 0);
    status = forkedWorkerEnd(4, seconds);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 4) << "a cloud open: " << status;
    closePointCloud(id);
    clearChanged();
}

// Workers forked while three other threads of the host make TLS requests
// through the engine (the engine, the first user of the TLS library here,
// loaded it without its exit handler): each ends with its own status,
// waiting on no lock of that library that a parent thread held at the fork.
// The requests fail once the server's certificate is checked; the
// handshakes before that are what takes the library's locks.
TEST(LinkedHost, ForkedWorkersEndWhileOtherThreadsMakeTlsRequests) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "this toolchain's address sanitizer takes no fork lock around its allocator: a child "
                    "forked while a parent thread allocates may wait on it for ever";
#endif
    ImitationProcess service;
    ASSERT_FALSE(service.origin.empty());
    std::atomic<bool> stop{false};
    std::atomic<long> requests{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            char out[FERROX_URL_DATA_MAX];
            while (!stop.load()) {
                getURLData(service.origin.c_str(), "/", out);
                ++requests;
            }
        });
    }
    ASSERT_TRUE(TestTime::waitUntil([&] { return requests.load() > 0; }));
    const int seconds = int(10 * TestTime::factor());
    constexpr int CHILDREN = 400;
    int ended = 0;
    for (int i = 0; i < CHILDREN; ++i) {
        const int status = forkedWorkerEnd(10 + i % 100, seconds);
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 10 + i % 100) {
            ADD_FAILURE() << "worker " << i << " ended with " << status;
            break;
        }
        ++ended;
    }
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(ended, CHILDREN);
}

}  // namespace

// The host's own function of a name the interface uses too. Calls of the
// host go to it; the library's own calls of its reset stay inside it.
static int hostResets = 0;
extern "C" void reset(void) { ++hostResets; }

namespace {

// shutdownEngine resets the engine through its own reset, which closes
// every cloud, and never through the host's. It ends the engine, so it runs
// in a process of its own (a death test in the threadsafe style runs this
// program again for this test alone).
TEST(LinkedHost, TheEngineCallsItsOwnFunctionsNotTheHostsOfTheSameName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TempFolder folder;
            const std::string path = folder.path() + "/cloud.ktr";
            if (!build(path, Grid{{2, 2, 2}, 3}, 0)) std::_Exit(2);
            const int id = openQuietly(path);
            if (id < 0) std::_Exit(3);
            reset();
            if (hostResets != 1 || getPointCount(id) != 24) std::_Exit(4);
            testing::internal::CaptureStdout();
            shutdownEngine();
            testing::internal::GetCapturedStdout();
            // The engine's reset closed the cloud; the host's was not called.
            std::_Exit(hostResets == 1 && getPointCount(id) == 0 ? 0 : 5);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
