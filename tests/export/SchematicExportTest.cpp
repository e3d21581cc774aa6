// The block schematic: the colour match, the byte layout and the grids the
// format cannot hold.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "export/BlockColour.h"
#include "support/ExportFixture.h"

namespace {

using Point = KtrFixtureWriter::Point;

TEST(BlockColourTest, Rgb2HsvOfPaletteColours) {
    const hsv white = rgb2hsv(rgb{249, 255, 255});
    EXPECT_DOUBLE_EQ(white.h, 180);
    EXPECT_DOUBLE_EQ(white.s, 6.0 / 255);
    EXPECT_DOUBLE_EQ(white.v, 255);
    const hsv stone = rgb2hsv(rgb{125, 125, 125});
    EXPECT_EQ(stone.h, 0);
    EXPECT_EQ(stone.s, 0);
    EXPECT_EQ(stone.v, 125);
}

TEST(BlockColourTest, VoxelsMatchTheNearestBlock) {
    const struct {
        long long r, g, b, intensity;
        bool grey;
        int blockId, data;
    } cases[] = {
        {255, 0, 0, 0, false, 159, 1},     // red: orange stained clay
        {0, 0, 255, 0, false, 159, 11},    // blue
        {0, 255, 0, 0, false, 159, 4},     // green: yellow
        {128, 128, 0, 0, false, 159, 13},  // olive: green
        {255, 255, 255, 0, false, 24, 0},  // white: sandstone
        {100, 100, 100, 0, false, 1, 0},   // grey: stone
        {0, 0, 0, 0, false, 1, 0},         // black: stone
        {255, 0, 0, 200, true, 1, 0},      // grey mode reads the intensity only
        {0, 0, 0, 255, true, 24, 0},
    };
    for (const auto& c : cases) {
        // Sums of 20 points: the match takes their mean.
        const KTRInterface::Voxel voxel{0, 0, 0, 20 * c.r, 20 * c.g, 20 * c.b, 20 * c.intensity, 20};
        const BlockColour block = getMinecraftBlock(voxel, c.grey);
        EXPECT_EQ(block.blockId, c.blockId) << c.r << " " << c.g << " " << c.b << " grey " << c.grey;
        EXPECT_EQ(block.data, c.data) << c.r << " " << c.g << " " << c.b << " grey " << c.grey;
    }
}

// The schematic bytes as the layout prescribes them.
std::string schematic(int16_t width, int16_t height, int16_t length, const std::string& blocks,
                      const std::string& data) {
    auto u16 = [](int v) { return std::string{char((v >> 8) & 0xFF), char(v & 0xFF)}; };
    auto u32 = [](size_t v) { return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)}; };
    auto name = [&](const char* s) { return u16(int(std::strlen(s))) + s; };
    return "\x0a" + name("Schematic") + "\x02" + name("Width") + u16(width) + "\x02" + name("Height") +
           u16(height) + "\x02" + name("Length") + u16(length) + "\x08" + name("Materials") + name("Alpha") +
           "\x07" + name("Blocks") + u32(blocks.size()) + blocks + "\x07" + name("Data") + u32(data.size()) + data +
           std::string(1, '\0');
}

class SchematicExportTest : public ExportTest {};

TEST_F(SchematicExportTest, CellsRunHeightThenReversedLengthThenWidth) {
    // nx 3, ny 2, nz 1: sandstone at (0, 1, 0), orange clay at (0, 0, 0),
    // and a cell of only 10 points at (2, 0, 0), which stays air.
    const double box[6] = {0, 0, 0, 3, 2, 1};
    std::vector<Point> points = repeated({0.5, 1.5, 0.5, 255, 255, 255, 0, 0}, 11);
    addRepeated(points, {0.5, 0.5, 0.5, 255, 0, 0, 0, 0}, 11);
    addRepeated(points, {2.5, 0.5, 0.5, 255, 0, 0, 0, 0}, 10);
    open(oneNodeCloud(box, points), "layout.ktr");
    const std::string blocks{char(24), 0, 0, char(159), 0, 0};
    const std::string data{0, 0, 0, 1, 0, 0};
    EXPECT_EQ(readText(exportAs(1, "layout.schematic")), schematic(3, 1, 2, blocks, data));
}

TEST_F(SchematicExportTest, SizesComeFromTheScaledBox) {
    const double box[6] = {1, 2, 3, 11, 2.5, 3.2};
    open(oneNodeCloud(box, {{0, 0, 0, 0, 0, 0, 0, 0}}), "scaled.ktr");
    EXPECT_EQ(readText(exportAs(1, "scaled.schematic", 1, 2)),
              schematic(20, 1, 1, std::string(20, '\0'), std::string(20, '\0')));
}

TEST_F(SchematicExportTest, AnUnknownCloudWritesAnEmptySchematic) {
    EXPECT_EQ(readText(exportAs(1, "none.schematic", 1, 1, false, 99)), schematic(0, 0, 0, "", ""));
}

TEST_F(SchematicExportTest, GridsTheFormatCannotHoldWriteNothing) {
    // 40,000 cells wide; then 2,000 x 2,000 x 1,000 cells, every side fits
    // but not the 32-bit array count.
    const double boxes[2][6] = {{0, 0, 0, 400, 1, 1}, {0, 0, 0, 20, 20, 10}};
    for (const auto& box : boxes) {
        open(oneNodeCloud(box, {{0, 0, 0, 0, 0, 0, 0, 0}}), "wide.ktr");
        const std::string path = exportAs(1, "wide.schematic", 0.01);
        EXPECT_FALSE(fileExists(path));
        EXPECT_EQ(getVoxelProgress(), 2.0f);
        resetQuietly();
    }
}

}  // namespace
