// The export driver: voxel size and grid, the progress counters, and the
// arguments and paths for which nothing is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "FerroxEngine.h"
#include "support/ExportFixture.h"
#include "export/VoxelGrid.h"
#include "support/StreamingFixture.h"
#include "support/TmpfsMount.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(VoxelGridTest, VoxelSizeIsClamped) {
    const double cases[][2] = {{0.001, 0.01}, {NaN, 0.01}, {-INF, 0.01}, {5000, 1000}, {INF, 1000}, {0.05, 0.05}};
    for (const auto& c : cases) EXPECT_EQ(VoxelGrid::clampVoxelSize(c[0]), c[1]) << c[0];
}

TEST(VoxelGridTest, CellsFromTheScaledBox) {
    const double box[6] = {1, 2, 3, 11, 2.5, 3.2};
    const VoxelGrid grid(box, 1, 2);
    EXPECT_EQ(grid.minimum[0], 2);
    EXPECT_EQ(grid.minimum[1], 4);
    EXPECT_EQ(grid.minimum[2], 6);
    EXPECT_EQ(grid.cells[0], 20);
    EXPECT_EQ(grid.cells[1], 1);
    EXPECT_EQ(grid.cells[2], 1);
    // Flat on z: still one layer of cells.
    const double flat[6] = {0, 0, 5, 4, 4, 5};
    EXPECT_EQ(VoxelGrid(flat, 1, 1).cells[2], 1);
    // 10^9 cells a side: past 2^62 cells.
    const double huge[6] = {0, 0, 0, 1e7, 1e7, 1e7};
    EXPECT_FALSE(VoxelGrid(huge, 0.01, 1).isValid());
    const double nan[6] = {0, 0, 0, NaN, 1, 1};
    EXPECT_FALSE(VoxelGrid(nan, 1, 1).isValid());
}

class VoxelExportTest : public ExportTest {
protected:
    static void expectCountersAtRest() {
        EXPECT_EQ(getVoxelProgress(), 2.0f);
        EXPECT_EQ(voxelStageCount.load(), 1);
        EXPECT_EQ(voxelStageLimit.load(), 1);
        EXPECT_EQ(voxelProgressCount.load(), 1);
        EXPECT_EQ(voxelProgressLimit.load(), 1);
    }
};

TEST_F(VoxelExportTest, ProgressIsTwoBeforeAndAfterEveryExport) {
    expectCountersAtRest();
    open(oneNodeCloud(1, repeated({0.5, 0.5, 0.5, 1, 1, 1, 1, 0}, 11)), "cloud.ktr");
    for (int format : {0, 1, 2, 7}) {
        exportAs(format, "out" + std::to_string(format));
        expectCountersAtRest();
        EXPECT_EQ(getVoxelExportResult(), 1);
    }
    // Any other format is an STL.
    EXPECT_EQ(readText(folder.path("out7")), readText(folder.path("out2")));
}

TEST_F(VoxelExportTest, NothingIsWrittenForAScaleOrGridOutOfRange) {
    open(oneNodeCloud(1, repeated({0.5, 0.5, 0.5, 1, 1, 1, 1, 0}, 11)), "cloud.ktr");
    for (double scale : {0.0, -1.0, NaN, INF, 1e300}) {
        testing::internal::CaptureStderr();
        const std::string path = exportAs(2, "scale.stl", 1, scale);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Voxel export failed: "), std::string::npos);
        EXPECT_FALSE(fileExists(path)) << scale;
        expectCountersAtRest();
        EXPECT_EQ(getVoxelExportResult(), 0);
    }
}

TEST_F(VoxelExportTest, APathThatCannotBeOpenedWritesNothing) {
    open(oneNodeCloud(1, repeated({0.5, 0.5, 0.5, 1, 1, 1, 1, 0}, 11)), "cloud.ktr");
    testing::internal::CaptureStderr();
    const std::string path = exportAs(2, "missing/folder.stl");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("folder.stl: No such file or directory"), std::string::npos);
    EXPECT_FALSE(fileExists(path));
    expectCountersAtRest();
    EXPECT_EQ(getVoxelExportResult(), 0);
}

// 400 written voxels in a cube of 20: about 200 KB of OBJ and 1 MB of STL;
// the schematic's cells of 0.25 make 2 x 80^3 bytes. More than a nearly full
// disk takes.
std::vector<KtrFixtureWriter::Point> fourHundredVoxels() {
    std::vector<KtrFixtureWriter::Point> points;
    for (int i = 0; i < 400; ++i)
        addRepeated(points, {i % 20 + 0.5, i / 20 + 0.5, 0.5, uint8_t(i), 90, 200, 7, 0}, 11);
    return points;
}

// The names in a folder, sorted.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each format into a disk that fills up part-way: the export prints why,
// reads as failed, and leaves none of its files, whole, cut off or empty.
TEST_F(VoxelExportTest, AnExportIntoAFullDiskFailsAndLeavesNoFile) {
    TmpfsMount disk(2);
    if (!disk.mounted()) GTEST_SKIP() << disk.skipReason();
    open(oneNodeCloud(20, fourHundredVoxels()), "cloud.ktr");
    const double voxelSizes[] = {1.0, 0.25, 1.0};
    for (int format : {0, 1, 2}) {
        SCOPED_TRACE(format);
        ASSERT_TRUE(disk.fillLeaving(32 << 10));
        const std::string path = disk.path() + "/my export.out";
        const std::wstring wide(path.begin(), path.end());
        testing::internal::CaptureStderr();
        exportVoxelModel(0, format, wide.c_str(), false, voxelSizes[format], 1.0);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find("No space left on device"), std::string::npos) << printed;
        EXPECT_EQ(getVoxelExportResult(), 0);
        expectCountersAtRest();
        disk.dropFiller();
        const std::vector<std::string> left = filesIn(disk.path());
        EXPECT_TRUE(left.empty()) << left.front();
    }
    // With room, the same export is written whole.
    const std::string path = disk.path() + "/whole.obj";
    const std::wstring wide(path.begin(), path.end());
    testing::internal::CaptureStderr();
    exportVoxelModel(0, 0, wide.c_str(), false, 1.0, 1.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(getVoxelExportResult(), 1);
    EXPECT_TRUE(fileExists(disk.path() + "/whole.mtl"));
    EXPECT_TRUE(fileExists(disk.path() + "/whole.png"));
}

// An export over an earlier one that fails (the disk fills) leaves the
// earlier files as they were; one that succeeds replaces them.
TEST_F(VoxelExportTest, AFailedExportKeepsTheFilesItWouldHaveReplaced) {
    TmpfsMount disk(2);
    if (!disk.mounted()) GTEST_SKIP() << disk.skipReason();
    open(oneNodeCloud(20, fourHundredVoxels()), "cloud.ktr");
    const std::string path = disk.path() + "/earlier.obj";
    const std::wstring wide(path.begin(), path.end());
    const std::vector<std::string> names = {"earlier.obj", "earlier.mtl", "earlier.png"};
    for (const std::string& name : names) std::ofstream(disk.path() + "/" + name) << "the earlier " << name;
    const std::vector<std::string> sorted = {"earlier.mtl", "earlier.obj", "earlier.png"};

    ASSERT_TRUE(disk.fillLeaving(32 << 10));
    testing::internal::CaptureStderr();
    exportVoxelModel(0, 0, wide.c_str(), false, 1.0, 1.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("No space left on device"), std::string::npos);
    EXPECT_EQ(getVoxelExportResult(), 0);
    disk.dropFiller();
    EXPECT_EQ(filesIn(disk.path()), sorted);
    for (const std::string& name : names) EXPECT_EQ(readText(disk.path() + "/" + name), "the earlier " + name);

    testing::internal::CaptureStderr();
    exportVoxelModel(0, 0, wide.c_str(), false, 1.0, 1.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(getVoxelExportResult(), 1);
    EXPECT_EQ(filesIn(disk.path()), sorted);
    for (const std::string& name : names) EXPECT_NE(readText(disk.path() + "/" + name), "the earlier " + name);
}

// The texture cannot take its path (a folder holds it) after the model and
// the material have been put in place: they are taken back, with or without
// earlier files at their paths, and the message says what is left.
TEST_F(VoxelExportTest, AFileThatCannotTakeItsPathTakesTheOthersBack) {
    open(oneNodeCloud(20, fourHundredVoxels()), "cloud.ktr");
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier);
        ExportFolder out;
        const std::string base = out.path("");
        std::filesystem::create_directory(base + "scan.png");
        std::ofstream(base + "scan.png/inside") << "the folder's own file";
        const std::vector<std::string> names = {"scan.obj", "scan.mtl"};
        if (earlier)
            for (const std::string& name : names) std::ofstream(base + name) << "the earlier " << name;
        const std::wstring wide = std::wstring(base.begin(), base.end()) + L"scan.obj";
        testing::internal::CaptureStderr();
        exportVoxelModel(0, 0, wide.c_str(), false, 1.0, 1.0);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find("scan.png: Is a directory; its files were removed and the files at its paths are as "
                               "they were"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(getVoxelExportResult(), 0);
        const std::vector<std::string> expected =
            earlier ? std::vector<std::string>{"scan.mtl", "scan.obj", "scan.png"} : std::vector<std::string>{"scan.png"};
        EXPECT_EQ(filesIn(base), expected);
        if (earlier)
            for (const std::string& name : names) EXPECT_EQ(readText(base + name), "the earlier " + name);
        EXPECT_EQ(readText(base + "scan.png/inside"), "the folder's own file");
    }
}

TEST_F(VoxelExportTest, TheClampedVoxelSizeSizesTheGrid) {
    open(oneNodeCloud(1, {{0.5, 0.5, 0.5, 1, 1, 1, 1, 0}}), "cloud.ktr");
    // Width, the first short after the root's name and "Width".
    auto width = [](const std::string& file) { return (uint8_t(file[20]) << 8) | uint8_t(file[21]); };
    EXPECT_EQ(width(readText(exportAs(1, "small.schematic", 0.001))), 100);
    EXPECT_EQ(width(readText(exportAs(1, "nan.schematic", NaN))), 100);
    EXPECT_EQ(width(readText(exportAs(1, "large.schematic", 5000))), 1);
}

}  // namespace

namespace {

// A streamed cloud is gathered from its 17-byte float records: the same
// voxels as the same file opened locally.
TEST(StreamedExportTest, AStreamedCloudExportsAsItsLocalFile) {
    StreamingFixture fixture(17, 4, 300);
    testing::internal::CaptureStdout();
    const int local = loadPointCloudFile(fixture.file().widePath().c_str());
    const int streamed = loadPointCloudNetwork(fixture.url().c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_GE(local, 0);
    ASSERT_GE(streamed, 0);
    ExportFolder folder;
    std::string texts[2];
    for (int i = 0; i < 2; ++i) {
        const std::string path = folder.path("cloud" + std::to_string(i) + ".stl");
        const std::wstring wide(path.begin(), path.end());
        exportVoxelModel(i == 0 ? local : streamed, 2, wide.c_str(), false, 10, 1);
        texts[i] = readText(path);
    }
    resetQuietly();
    EXPECT_GT(lines(texts[0]).size(), 2u);
    EXPECT_EQ(texts[1], texts[0]);
}

}  // namespace
