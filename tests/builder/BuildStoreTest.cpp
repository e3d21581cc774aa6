/*
 * Tests KTRDisk, the store a build writes through, and GrowableFileMap. A KTRDisk creates a
 * ".scratch" file of fixed-size blocks and writes the output under ".partial". The output is moved
 * to its own path only after writeHeader, and a store destroyed without a header removes both
 * files. Blocks come from getNextBlock first fit, taken here with TreeBuilder::disk_mutex held,
 * and compressed data is appended from the position set by seekPosition. A failed close is
 * reported on stdout and recorded in a static flag.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "BuiltCloud.h"
#include "builder/GrowableFileMap.h"
#include "builder/KTRDisk.h"
#include "core/EnginePools.h"
#include "format/KTRHeader.h"

namespace fs = std::filesystem;

namespace {

// The output is written under its partial name and takes the output path
// only once it is finished; an unfinished one leaves nothing behind.
TEST(BuildStore, CreatesBothFilesAndRemovesAnUnfinishedOutput) {
    std::string out = BuiltCloud::tempPath("store1.ktr");
    {
        KTRDisk disk(BuiltCloud::wide(out), 1000, 17);
        ASSERT_TRUE(disk.isOpen());
        EXPECT_EQ(fs::file_size(out + ".partial"), 1001u);
        EXPECT_EQ(fs::file_size(out + ".scratch"), 3001u);
        EXPECT_FALSE(fs::exists(out));
    }
    // Leaving the scope without writeHeader removes the scratch file and the partial output alike.
    EXPECT_FALSE(fs::exists(out + ".scratch"));
    EXPECT_FALSE(fs::exists(out + ".partial"));
    EXPECT_FALSE(fs::exists(out));
}

TEST(BuildStore, AppendsAtThePositionAndCutsToTheHeaderLength) {
    std::string out = BuiltCloud::tempPath("store2.ktr");
    {
        KTRDisk disk(BuiltCloud::wide(out), 1000, 17);
        disk.seekPosition(124);
        char data[20] = {1, 2, 3};
        // writeCompressedData returns the offset where the data landed and moves past it: the
        // first write lands at 124, the second at 124 + 10 = 134, and the position ends at 154.
        EXPECT_EQ(disk.writeCompressedData(data, 10), 124);
        EXPECT_EQ(disk.writeCompressedData(data, 20), 134);
        EXPECT_EQ(disk.getFilePosition(), 154);
        KTRHeader header;
        disk.writeHeader(&header);
    }
    // After writeHeader the output is cut to the last write position, 154, not kept at the partial
    // file's first size.
    EXPECT_EQ(fs::file_size(out), 154u);
    EXPECT_FALSE(fs::exists(out + ".partial"));
}

TEST(BuildStore, BlocksAreTakenFirstFitAndAStoreStartsWithAllFree) {
    std::string out = BuiltCloud::tempPath("store3.ktr");
    // The lock is held across both rounds, since the block calls below are made under it.
    std::lock_guard<std::mutex> lock(TreeBuilder::disk_mutex);
    for (int round = 0; round < 2; ++round) {
        KTRDisk disk(BuiltCloud::wide(out), 10, 64);
        // The second round opens a fresh store at the same path and gets block 0 again, so freed
        // and taken blocks do not carry over.
        EXPECT_EQ(disk.getNextBlock(), 0);
        EXPECT_EQ(disk.getNextBlock(), 1);
        EXPECT_EQ(disk.getNextBlock(), 2);
        disk.releaseBlock(1);
        // Releasing -1 changes nothing: block 1 is handed out again, and then 3 comes after the
        // three taken blocks.
        disk.releaseBlock(-1);
        EXPECT_EQ(disk.getNextBlock(), 1);
        EXPECT_EQ(disk.getNextBlock(), 3);
    }
}

TEST(BuildStore, GrowsBothFilesBeyondTheAnnouncedSize) {
    std::string out = BuiltCloud::tempPath("store4.ktr");
    KTRDisk disk(BuiltCloud::wide(out), 10, 1000);  // room for no block at all
    int block = -1;
    {
        std::lock_guard<std::mutex> lock(TreeBuilder::disk_mutex);
        // Five calls hand out blocks 0 to 4, all past the space the constructor made room for.
        for (int i = 0; i < 5; ++i) block = disk.getNextBlock();
    }
    ASSERT_EQ(block, 4);
    std::vector<char> bytes(1000, 'k'), back(1000);
    EXPECT_TRUE(disk.writeBlock(bytes.data(), block, 0, 1000));
    EXPECT_TRUE(disk.readBlock(back.data(), block, 1000));
    EXPECT_EQ(back, bytes);
    // Offset 1 plus 1000 bytes overruns the 1000-byte block, so the write is refused.
    EXPECT_FALSE(disk.writeBlock(bytes.data(), block, 1, 1000));  // past its block
    disk.seekPosition(124);
    EXPECT_EQ(disk.writeCompressedData(bytes.data(), 1000), 124);
    // The partial output grows to hold the write at 124, giving at least 1124 bytes.
    EXPECT_GE(fs::file_size(out + ".partial"), 1124u);
    EXPECT_FALSE(disk.hasFailed());
}

TEST(BuildStore, AStoreThatCannotCreateItsFilesIsNotOpen) {
    KTRDisk disk(L"/nonexistent-folder-of-ktr-tests/x.ktr", 100, 17);
    EXPECT_FALSE(disk.isOpen());
    // A store that is not open hands out no block and writes nothing, returning -1 for both.
    EXPECT_EQ(disk.getNextBlock(), -1);
    EXPECT_EQ(disk.writeCompressedData("abc", 3), -1);
}

TEST(BuildStore, AFailedCloseIsReportedInSixLines) {
    std::string out = BuiltCloud::tempPath("store_gone.ktr");
    testing::internal::CaptureStdout();
    {
        KTRDisk disk(BuiltCloud::wide(out), 100, 17);
        disk.seekPosition(124);
        KTRHeader header;
        disk.writeHeader(&header);
        fs::remove(out + ".partial");  // cutting the finished output to its length will fail
    }
    std::string said = testing::internal::GetCapturedStdout();
    // Each field of the filesystem error is printed on its own line; the missing file shows as
    // code 2 with its system message, and path2 is empty.
    EXPECT_TRUE(KTRDisk::lastCloseFailed());
    EXPECT_FALSE(fs::exists(out + ".scratch"));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_NE(said.find("what():  "), std::string::npos) << said;
    EXPECT_NE(said.find("path1(): \"" + out + ".partial\"\n"), std::string::npos) << said;
    EXPECT_NE(said.find("path2(): \"\"\n"), std::string::npos) << said;
    EXPECT_NE(said.find("code().value():    2\n"), std::string::npos) << said;
    EXPECT_NE(said.find("code().message():  No such file or directory\n"), std::string::npos) << said;
    EXPECT_NE(said.find("code().category(): "), std::string::npos) << said;
}

TEST(BuildStore, OutputPathIsTheFolder) {
    std::string out = BuiltCloud::tempPath("store5.ktr");
    KTRDisk disk(BuiltCloud::wide(out), 1, 17);
    // getOutputPath gives the output's folder with a trailing slash, not the file name.
    std::wstring expected = BuiltCloud::wide(fs::path(out).parent_path().string() + "/");
    EXPECT_EQ(disk.getOutputPath(), expected);
}

TEST(GrowableFileMap, CopiesAcrossSegmentBoundariesAndRefusesReadsPastTheEnd) {
    std::string path = BuiltCloud::tempPath("grow.bin");
    GrowableFileMap map;
    ASSERT_TRUE(map.create(path, 16));
    // Starting 3 bytes before the segment boundary puts "acr" in the first segment and "oss" in
    // the next.
    const int64_t at = GrowableFileMap::SEGMENT_SIZE - 3;
    const char text[] = "across";
    ASSERT_TRUE(map.write(at, text, 6));
    char back[7] = {};
    ASSERT_TRUE(map.read(at, back, 6));
    EXPECT_STREQ(back, "across");
    // The size follows the end of the last write, not the 16 bytes passed to create.
    EXPECT_EQ(map.size(), at + 6);
    // A read that would end one byte past the size is refused.
    EXPECT_FALSE(map.read(at + 1, back, 6));
    map.close();
    // Closing cuts the file on disk to the map's size.
    EXPECT_EQ(fs::file_size(path), uintmax_t(at + 6));
    fs::remove(path);
}

}  // namespace
