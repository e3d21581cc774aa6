// Builds that cannot finish, or must not start: a full disk while feeding
// and while compiling, an output path that an open cloud reads, a start
// that fails over an existing file, a cancelled or killed build over one,
// a voxel model without points, and bounds the file cannot hold.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "BuiltCloud.h"
#include "FerroxEngine.h"
#include "support/ChildProgram.h"
#include "support/TmpfsMount.h"

namespace fs = std::filesystem;

namespace {

const double CUBE[6] = {0, 0, 0, 10, 10, 10};
constexpr int FAILED = 3;  // getKTRProgress: did the last build fail
constexpr int STAGE = 2;

FedPoints randomPoints(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0, 10);
    const unsigned char a[5] = {10, 20, 30, 40, 2};
    FedPoints p;
    for (int i = 0; i < n; ++i) p.add(u(gen), u(gen), u(gen), a);
    return p;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Feeds in chunks; false as soon as one call is refused.
bool feedAll(const FedPoints& points, int chunk) {
    for (size_t first = 0; first < points.size(); first += size_t(chunk)) {
        const int n = int(std::min(points.size() - first, size_t(chunk)));
        if (!addPoints(points.xyz.data() + 3 * first, points.attributes.data() + 5 * first, n)) return false;
    }
    return true;
}

const std::string PRECIOUS = "the user's own bytes";

constexpr const char* PATH_VARIABLE = "FERROX_BUILD_CHILD_PATH";

// Runs a disabled test of this program as a program of its own (a forked
// child makes no engine call), with path in its environment; the code it
// exited with, or -1 when it did not exit.
int childEndsWith(const std::string& test, const std::string& path) {
    ChildProgram child(test, {std::string(PATH_VARIABLE) + "=" + path});
    if (!child.started()) return -1;
    const int status = child.wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The user's file at out and nothing of the build's beside it.
void expectOnlyTheUsersFile(const std::string& out) {
    EXPECT_EQ(contents(out), PRECIOUS);
    EXPECT_FALSE(fs::exists(out + ".partial"));
    EXPECT_FALSE(fs::exists(out + ".scratch"));
}

// A failed build looks failed, has removed its own files, left the user's
// file at its path as it was and, once the filler is gone, given every
// byte of the disk back.
void expectFailedAndGone(TmpfsMount& disk, const std::string& out, int64_t freeAtStart) {
    EXPECT_EQ(getKTRProgress(FAILED), 1);
    EXPECT_EQ(getKTRProgress(STAGE), 0);
    expectOnlyTheUsersFile(out);
    disk.dropFiller();
    EXPECT_EQ(disk.freeBytes(), freeAtStart);
}

// Every leaf that takes a point claims a scratch block of 278 KB: random
// points in a cube fill the little room left within a few leaves.
TEST(BuildFailure, AFullDiskWhileFeedingEndsTheBuildAndGivesTheSpaceBack) {
    TmpfsMount disk(20);
    if (!disk.mounted()) GTEST_SKIP() << disk.skipReason();
    const std::string out = disk.path() + "/feeding.ktr";
    std::ofstream(out, std::ios::binary) << PRECIOUS;
    const int64_t freeAtStart = disk.freeBytes();
    ASSERT_TRUE(createKTR(BuiltCloud::wide(out).c_str(), CUBE, 1000000, 0, 0));
    ASSERT_TRUE(disk.fillLeaving(2 << 20));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(feedAll(randomPoints(400000, 1), 10000));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("disk is full"), std::string::npos);
    EXPECT_FALSE(addPoints(randomPoints(1, 2).xyz.data(), randomPoints(1, 2).attributes.data(), 1));
    expectFailedAndGone(disk, out, freeAtStart);
}

TEST(BuildFailure, AFullDiskWhileCompilingEndsTheJobWithTheBuildFailed) {
    TmpfsMount disk(20);
    if (!disk.mounted()) GTEST_SKIP() << disk.skipReason();
    const std::string out = disk.path() + "/compiling.ktr";
    std::ofstream(out, std::ios::binary) << PRECIOUS;
    const int64_t freeAtStart = disk.freeBytes();
    ASSERT_TRUE(createKTR(BuiltCloud::wide(out).c_str(), CUBE, 200000, 1, 0));
    ASSERT_TRUE(feedAll(randomPoints(200000, 3), 10000));
    // The scratch file holds the points; the output (about 2.4 MB) finds
    // no room.
    ASSERT_TRUE(disk.fillLeaving(256 << 10));
    testing::internal::CaptureStdout();
    indexKTR(0, 0.0001, 0, 1);
    BuiltCloud::waitForBuild();
    // Why, as the system says it.
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("The build failed: the file was not written: No space left on device"), std::string::npos)
        << said;
    expectFailedAndGone(disk, out, freeAtStart);
    // The next build starts with a clean slate.
    ASSERT_TRUE(BuiltCloud::build(out, CUBE, randomPoints(1000, 4), BuildSettings()));
    EXPECT_EQ(getKTRProgress(FAILED), 0);
    fs::remove(out);
}

TEST(BuildFailure, ThePathOfAnOpenCloudIsRefusedUnderAnyName) {
    const std::string path = BuiltCloud::tempPath("opened.ktr");
    ASSERT_TRUE(BuiltCloud::build(path, CUBE, randomPoints(3, 5), BuildSettings()));
    const std::string before = contents(path);
    const std::string alias = BuiltCloud::tempPath("alias.ktr");
    ASSERT_EQ(::link(path.c_str(), alias.c_str()), 0);
    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(BuiltCloud::wide(path).c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_GE(id, 0);
    for (const std::string& name : {path, alias}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(createKTR(BuiltCloud::wide(name).c_str(), CUBE, 10, 0, 0)) << name;
        EXPECT_NE(testing::internal::GetCapturedStdout().find("open as a point cloud"), std::string::npos);
        EXPECT_FALSE(fs::exists(name + ".scratch"));
    }
    EXPECT_EQ(contents(path), before);
    double xyz[9];
    unsigned char attributes[15];
    EXPECT_EQ(getNodePoints(xyz, attributes, id, 0, false), 3);  // the mapping still reads
    closePointCloud(id);
    EXPECT_TRUE(createKTR(BuiltCloud::wide(path).c_str(), CUBE, 10, 0, 0));
    cancelKTR();
    fs::remove(alias);
}

TEST(BuildFailure, AStartThatFailsLeavesAnExistingFileAsItWas) {
    const std::string precious = "the user's own bytes";
    // The scratch file cannot be made where a folder has its name.
    const std::string path = BuiltCloud::tempPath("kept.ktr");
    std::ofstream(path, std::ios::binary) << precious;
    fs::create_directory(path + ".scratch");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(createKTR(BuiltCloud::wide(path).c_str(), CUBE, 10, 0, 0));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(contents(path), precious);
    EXPECT_TRUE(fs::is_directory(path + ".scratch"));
    // A folder that cannot be written: the file in it can, the scratch file
    // cannot be created. The child gives up root for good, so it runs there.
    const std::string folder = BuiltCloud::tempPath("readonly");
    fs::create_directory(folder);
    const std::string inside = folder + "/kept.ktr";
    std::ofstream(inside, std::ios::binary) << precious;
    ASSERT_EQ(::chmod(inside.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(fs::path(folder).parent_path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    EXPECT_EQ(childEndsWith("BuildFailureChild.DISABLED_StartsInAFolderItCannotWrite", inside), 0);
    ::chmod(folder.c_str(), 0755);
}

// Run only as the child of the test above, which names the file.
TEST(BuildFailureChild, DISABLED_StartsInAFolderItCannotWrite) {
    const char* named = std::getenv(PATH_VARIABLE);
    if (named == nullptr || ChildProgram::pipeToParent() == -1) GTEST_SKIP() << "runs only as BuildFailure's child";
    const std::string inside(named);
    const std::string folder = fs::path(inside).parent_path().string();
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
    if (::access(folder.c_str(), W_OK) == 0) std::_Exit(3);
    const bool started = createKTR(BuiltCloud::wide(inside).c_str(), CUBE, 10, 0, 0);
    std::_Exit(started ? 4 : contents(inside) == PRECIOUS ? 0 : 5);
}

// A build over a file the user already has writes beside it and leaves it
// as it was until the build finishes: a cancel, or the process being
// killed, costs the user nothing. A killed build's partial file is no
// model, and the next build to the path takes its place.
TEST(BuildFailure, CancelOrKillLeavesAnExistingFileAsItWas) {
    const std::string path = BuiltCloud::tempPath("kept_while_building.ktr");
    std::ofstream(path, std::ios::binary) << PRECIOUS;
    const FedPoints points = randomPoints(2000, 6);
    ASSERT_TRUE(createKTR(BuiltCloud::wide(path).c_str(), CUBE, 2000, 1, 0));
    ASSERT_TRUE(feedAll(points, 500));
    EXPECT_EQ(contents(path), PRECIOUS);
    EXPECT_TRUE(fs::exists(path + ".partial"));
    cancelKTR();
    expectOnlyTheUsersFile(path);
    EXPECT_EQ(childEndsWith("BuildFailureChild.DISABLED_IsKilledWhileBuilding", path), 0);
    EXPECT_EQ(contents(path), PRECIOUS);
    ASSERT_TRUE(fs::exists(path + ".partial"));
    testing::internal::CaptureStdout();
    EXPECT_LT(loadPointCloudFile(BuiltCloud::wide(path + ".partial").c_str()), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(BuiltCloud::build(path, CUBE, points, BuildSettings()));
    EXPECT_EQ(getKTRProgress(FAILED), 0);
    EXPECT_FALSE(fs::exists(path + ".partial"));
    EXPECT_FALSE(fs::exists(path + ".scratch"));
    BuiltCloud built(path);
    ASSERT_TRUE(built.opened());
    EXPECT_EQ(built.headerPointCount(), 2000);
}

// Run only as the child of the test above, which names the path: it ends
// with its build open, as a killed program does.
TEST(BuildFailureChild, DISABLED_IsKilledWhileBuilding) {
    const char* named = std::getenv(PATH_VARIABLE);
    if (named == nullptr || ChildProgram::pipeToParent() == -1) GTEST_SKIP() << "runs only as BuildFailure's child";
    if (!createKTR(BuiltCloud::wide(named).c_str(), CUBE, 2000, 1, 0) || !feedAll(randomPoints(2000, 6), 500))
        std::_Exit(2);
    std::_Exit(0);
}

// A voxel model without a single point cannot be opened: the build counts
// as failed and leaves no file, and a file already at the path as it was.
TEST(BuildFailure, AVoxelModelWithoutPointsFailsAndLeavesNoFile) {
    for (const int type : {2, 3}) {
        for (const bool existing : {false, true}) {
            const std::string path = BuiltCloud::tempPath("empty_model_" + std::to_string(type) + ".kxm");
            fs::remove(path);
            if (existing) std::ofstream(path, std::ios::binary) << PRECIOUS;
            ASSERT_TRUE(createKTR(BuiltCloud::wide(path).c_str(), CUBE, 0, type, 1.0f));
            testing::internal::CaptureStdout();
            indexKTR(0, 0.0001, 0, 1);
            BuiltCloud::waitForBuild();
            EXPECT_NE(testing::internal::GetCapturedStdout().find(
                          "The build failed: the file was not written: no point was counted in the model"),
                      std::string::npos);
            EXPECT_EQ(getKTRProgress(FAILED), 1) << type;
            EXPECT_EQ(getKTRProgress(STAGE), 0);
            if (existing)
                expectOnlyTheUsersFile(path);
            else
                EXPECT_FALSE(fs::exists(path)) << type;
            EXPECT_FALSE(fs::exists(path + ".partial"));
        }
    }
}

struct BoundsCase {
    const char* name;
    double bounds[6];
    int type;
    bool accepted;
};

TEST(BuildFailure, BoundsTheFileCannotHoldAreRefusedWithAMessage) {
    const BoundsCase cases[] = {
        {"ordinary", {0, 0, 0, 10, 10, 10}, 0, true},
        {"the whole Earth", {-6.4e6, -6.4e6, -6.4e6, 6.4e6, 6.4e6, 6.4e6}, 1, true},
        {"long and thin", {0, 0, 0, 1e9, 1, 1}, 0, true},
        {"far but small", {4e11, 4e11, 0, 4e11 + 10, 4e11 + 10, 10}, 0, true},
        {"+-1e9", {-1e9, -1e9, -1e9, 1e9, 1e9, 1e9}, 0, false},
        {"+-1e12", {-1e12, -1e12, -1e12, 1e12, 1e12, 1e12}, 1, false},
        {"one point at 1.2e21", {1.2e21, 0, 0, 1.2e21, 0, 0}, 0, false},
        {"one point at 1.2e18", {1.2e18, 0, 0, 1.2e18, 0, 0}, 1, false},
        {"1e12 but small", {1e12, 0, 0, 1e12 + 1, 1, 1}, 0, false},
    };
    const std::string path = BuiltCloud::tempPath("bounds.ktr");
    for (const BoundsCase& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(createKTR(BuiltCloud::wide(path).c_str(), c.bounds, 10, c.type, 0), c.accepted) << c.name;
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(said.find("Bounds refused") != std::string::npos, !c.accepted) << c.name << ": " << said;
    }
    cancelKTR();
}

}  // namespace
