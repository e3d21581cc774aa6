// The export driver: voxel size and grid, the progress counters, and the
// arguments and paths for which nothing is written.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FerroxEngine.h"
#include "support/ExportFixture.h"
#include "export/VoxelGrid.h"
#include "support/StreamingFixture.h"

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
    }
    // Any other format is an STL.
    EXPECT_EQ(readText(folder.path("out7")), readText(folder.path("out2")));
}

TEST_F(VoxelExportTest, NothingIsWrittenForAScaleOrGridOutOfRange) {
    open(oneNodeCloud(1, repeated({0.5, 0.5, 0.5, 1, 1, 1, 1, 0}, 11)), "cloud.ktr");
    for (double scale : {0.0, -1.0, NaN, INF, 1e300}) {
        const std::string path = exportAs(2, "scale.stl", 1, scale);
        EXPECT_FALSE(fileExists(path)) << scale;
        expectCountersAtRest();
    }
}

TEST_F(VoxelExportTest, APathThatCannotBeOpenedWritesNothing) {
    open(oneNodeCloud(1, repeated({0.5, 0.5, 0.5, 1, 1, 1, 1, 0}, 11)), "cloud.ktr");
    const std::string path = exportAs(2, "missing/folder.stl");
    EXPECT_FALSE(fileExists(path));
    expectCountersAtRest();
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
