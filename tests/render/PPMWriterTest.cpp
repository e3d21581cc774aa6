#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RenderFixture.h"
#include "render/PPMWriter.h"

namespace {

TEST(PPMWriter, WritesPlainTextRowsTopFirstWithoutAlpha) {
    const RenderFixture::TempFolder temp;
    const std::string& folder = temp.path();
    // Red then black, alpha ignored.
    const std::vector<unsigned char> one = {255, 0, 0, 255, 0, 0, 0, 7};
    ASSERT_TRUE(PPMWriter::write(folder + "/a.ppm", 2, 1, one.data()));
    EXPECT_EQ(RenderFixture::readFile(folder + "/a.ppm"), "P3\n2 1\n255\n255 0 0 0 0 0 \n");

    // GL reads the bottom row first; the file starts with the top row.
    const std::vector<unsigned char> two = {1, 2, 3, 0, 4, 5, 6, 0,  // bottom
                                            7, 8, 9, 0, 10, 11, 12, 0};
    ASSERT_TRUE(PPMWriter::write(folder + "/b.ppm", 2, 2, two.data()));
    EXPECT_EQ(RenderFixture::readFile(folder + "/b.ppm"), "P3\n2 2\n255\n7 8 9 10 11 12 \n1 2 3 4 5 6 \n");
}

TEST(PPMWriter, FailsOnOpenWriteOrCloseErrors) {
    const std::vector<unsigned char> pixel(4 * 64 * 64, 9);
    EXPECT_FALSE(PPMWriter::write("/nonexistent-folder/x.ppm", 1, 1, pixel.data()));
    // A full device accepts the open and fails the write or the flush.
    EXPECT_FALSE(PPMWriter::write("/dev/full", 64, 64, pixel.data()));
}

}  // namespace
