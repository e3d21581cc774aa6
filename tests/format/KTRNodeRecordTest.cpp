/*
 * Checks how one node record of the node table is read, written back and validated, using records
 * taken from files built by the fixture writer. The record is sliced from byte 124 of the file,
 * decoded with read, encoded again with write and compared byte for byte. Version 18 records carry
 * a cell field and a data length; version 17 records carry a size per point. check gets the
 * table's end and the file size, and returns null only for a usable record.
 */
#include "format/KTRNodeRecord.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/KtrFixtureWriter.h"

namespace {

// The table bytes the fixture writer gives for one node.
std::vector<unsigned char> tableRecord(KtrFixtureWriter& w) {
    std::vector<uint8_t> file = w.bytes();
    // A table record is 21 bytes in version 18 and 14 in version 17, so the slice holds exactly
    // the first node's record.
    int length = w.header().version == 18 ? 21 : 14;
    return std::vector<unsigned char>(file.begin() + 124, file.begin() + 124 + length);
}

TEST(KTRNodeRecord, Version18CellFieldWritesBackWhatItRead) {
    // Values run from 1 up to the largest uint32, so every byte of the field must survive the
    // round trip.
    for (uint32_t field : {1u, 2u, 3u, 7u, 10000u, 123456789u, 4294967295u}) {
        KtrFixtureWriter w(18);
        w.addNode(KtrFixtureWriter::CHILD_UPPER | KtrFixtureWriter::SPLIT_Y,
                  {KtrFixtureWriter::Point{}, KtrFixtureWriter::Point{0.5, 0.5, 0.5}}, 17, field);
        std::vector<unsigned char> bytes = tableRecord(w);
        KTRNodeRecord r = KTRNodeRecord::read(bytes.data(), 18);
        EXPECT_EQ(r.filter, field / 10000.0);
        // The point data follows the single 21-byte record directly: 124 + 21 = 145.
        EXPECT_EQ(r.dataOffset, 124u + 21u);
        std::vector<unsigned char> out;
        r.write(out, 18);
        EXPECT_EQ(out, bytes) << "field " << field;
    }
    // Truncating the product would give 2, so cellField does not truncate.
    EXPECT_EQ(KTRNodeRecord::cellField(0.0003), 3u) << "0.0003 x 10000 is just below 3";
}

TEST(KTRNodeRecord, Version17RoundTripAndSplitAxis) {
    KtrFixtureWriter w(17);
    w.addNode(KtrFixtureWriter::CHILD_LOWER | KtrFixtureWriter::SPLIT_Z, {KtrFixtureWriter::Point{}}, 14);
    w.node(0).originalPointCount = 3;
    std::vector<unsigned char> bytes = tableRecord(w);
    KTRNodeRecord r = KTRNodeRecord::read(bytes.data(), 17);
    EXPECT_EQ(r.bytesPerPoint, 14);
    EXPECT_EQ(r.pointCount, 1);
    EXPECT_EQ(r.originalPointCount, 3);
    EXPECT_TRUE(r.hasLowerChild());
    EXPECT_FALSE(r.hasUpperChild());
    // diskSize counts only the one live point, 1 × 14 = 14; storedSize counts all three original
    // records, 3 × 14 = 42.
    EXPECT_EQ(r.diskSize(17), 14u);
    EXPECT_EQ(r.storedSize(17), 42u);
    std::vector<unsigned char> out;
    r.write(out, 17);
    EXPECT_EQ(out, bytes);

    // Bit 4 is tested before bit 8, and bit 8 before bit 16. Any set with neither 4 nor 8,
    // including 0 and 3, gives axis 2.
    const std::pair<uint8_t, int> axes[] = {{4, 0}, {8, 1}, {16, 2}, {0, 2}, {4 | 8, 0}, {8 | 16, 1}, {3, 2}};
    for (auto [flags, axis] : axes) {
        r.flags = flags;
        EXPECT_EQ(r.splitAxis(), axis) << int(flags);
    }
}

TEST(KTRNodeRecord, CheckTable) {
    // tableEnd is the end of one 14-byte version 17 record starting at byte 124, so a node's data
    // must not start before 138 or end after 1000.
    const uint64_t tableEnd = 124 + 14, fileSize = 1000;
    auto v17 = [](uint8_t bpp, uint16_t count, uint16_t original, uint64_t offset) {
        KTRNodeRecord r;
        r.bytesPerPoint = bpp, r.pointCount = count, r.originalPointCount = original, r.dataOffset = offset;
        return r;
    };
    auto v18 = [](uint32_t length, uint16_t count, uint16_t original, uint64_t offset) {
        KTRNodeRecord r;
        r.dataLength = length, r.pointCount = count, r.originalPointCount = original, r.dataOffset = offset;
        return r;
    };
    struct Case {
        const char* what;
        KTRNodeRecord r;
        int version;
        bool usable;
    } cases[] = {
        {"v17 sound", v17(17, 10, 10, 138), 17, true},
        {"v17 data up to the last byte", v17(11, 2, 2, 978), 17, true},
        {"v17 no points, offset all ones", v17(17, 0, 0, ~0ull), 17, true},
        {"v17 record size 13", v17(13, 1, 1, 138), 17, false},
        {"v17 record size 0", v17(0, 0, 0, 138), 17, false},
        {"v17 data one byte past the end", v17(11, 2, 2, 979), 17, false},
        {"v17 deleted records past the end", v17(17, 1, 60, 138), 17, false},
        {"v17 data inside the node table", v17(11, 1, 1, 130), 17, false},
        {"v17 offset far past the end", v17(11, 1, 1, ~0ull - 5), 17, false},
        {"count above original", v17(11, 3, 2, 138), 17, false},
        {"v18 sound", v18(8, 2, 2, 138), 18, true},
        {"v18 empty", v18(0, 0, 0, ~0ull), 18, true},
        {"v18 stream past the end", v18(900, 2, 2, 138), 18, false},
        {"v18 too short for its records", v18(7, 2, 2, 138), 18, false},
    };
    // Worked limits: 978 + 2 × 11 = 1000 ends on the last byte, and 979 overruns by one. 60
    // original records of 17 bytes from 138 reach 1158, so deleted records count. An empty node
    // passes even with an offset of all ones. In version 18, 8 bytes carry two points but 7 do
    // not.
    for (const Case& c : cases)
        EXPECT_EQ(c.r.check(c.version, tableEnd, fileSize) == nullptr, c.usable) << c.what;
}

}  // namespace
