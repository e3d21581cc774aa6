/*
 * Tests KTRHeader against byte images built by KtrFixtureWriter::headerBytes, which are fed to
 * setHeaderData and then queried. A parsed 124-byte header must write back byte for byte, and a
 * fresh header has fixed defaults and a read-once changed flag. The static put/get helpers store
 * values least significant byte first. A table of single-field changes to one sound header pins
 * down which headers isValid accepts.
 */
#include "format/KTRHeader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/KtrFixtureWriter.h"

namespace {

// The base every validity case changes: version 18 and finite bounds, with minima in 0..2 and
// maxima in 3..5, each minimum below its maximum. A case therefore fails only because of its own
// change.
KtrFixtureWriter::Header soundHeader() {
    KtrFixtureWriter::Header h;
    h.version = 18;
    h.bounds[0] = -5, h.bounds[1] = 10, h.bounds[2] = 100;
    h.bounds[3] = 5, h.bounds[4] = 20.5, h.bounds[5] = 101;
    return h;
}

TEST(KTRHeader, RoundTripKeepsEveryByteIncludingUnusedFields) {
    KtrFixtureWriter::Header h = soundHeader();
    // Every field gets a distinct value, including the unused words, reserved and a NaN unused
    // float, so the round trip shows these bytes are carried through and not rebuilt from
    // defaults.
    h.formatId = 0xA1B2C3D4;
    h.unusedWords[0] = 0x0102030405060708ull;
    h.unusedWords[1] = ~0ull;
    h.reserved = 0x1122334455667788ull;
    h.spacing = -123456789;
    h.quantum = 0.25;
    h.unusedFloats[0] = -1.5e300;
    h.unusedFloats[1] = std::numeric_limits<double>::quiet_NaN();
    std::vector<uint8_t> file = KtrFixtureWriter::headerBytes(h, 7, 1234567890123ll);
    // 124 bytes is also what a default header reports from getHeaderLength.
    ASSERT_EQ(file.size(), 124u);

    KTRHeader header;
    // setHeaderData takes a bare pointer with no length, so the buffer must hold at least the full
    // 124 bytes.
    header.setHeaderData(reinterpret_cast<const char*>(file.data()));
    EXPECT_FALSE(header.headerChanged()) << "parsing bytes is not a change";
    EXPECT_EQ(header.getFormatId(), 0xA1B2C3D4u);
    EXPECT_EQ(header.getVersion(), 18);
    EXPECT_EQ(header.getNodeCount(), 7);
    EXPECT_EQ(header.getPointCount(), 1234567890123ll);
    double bounds[6];
    header.getBounds(bounds);
    EXPECT_EQ(bounds[4], 20.5);
    EXPECT_EQ(header.getUnusedWord(0), 0x0102030405060708ull);
    EXPECT_EQ(header.getReserved(), 0x1122334455667788ull);
    EXPECT_EQ(header.getSpacing(), -123456789);
    EXPECT_EQ(header.getQuantum(), 0.25);

    // The buffer starts zeroed, so equality with the input proves that getHeaderData writes all
    // 124 bytes, including the unused fields and the NaN's bit pattern.
    std::vector<char> out(124, 0);
    header.getHeaderData(out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), file);
}

TEST(KTRHeader, DefaultsAndChangedFlag) {
    KTRHeader header;
    EXPECT_EQ(header.getFormatId(), 1u);
    EXPECT_EQ(header.getVersion(), 17);
    EXPECT_EQ(header.getQuantum(), 1.0);
    EXPECT_EQ(header.getHeaderLength(), 124u);
    EXPECT_FALSE(header.headerChanged());
    header.setPointCount(5);
    // headerChanged both reports and clears the flag, so a second call without a new setter
    // returns false.
    EXPECT_TRUE(header.headerChanged());
    EXPECT_FALSE(header.headerChanged()) << "reading the flag clears it";
}

TEST(KTRHeader, LittleEndianHelpers) {
    std::vector<unsigned char> bytes;
    // Helpers append to the vector. After putInt the short sits at offset 4, the long at offset 6
    // and the double at offset 14, which are the offsets the get calls read back.
    KTRHeader::putInt(bytes, 1);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{1, 0, 0, 0}));
    KTRHeader::putShort(bytes, 0x0102);
    KTRHeader::putLong(bytes, 0x8877665544332211ull);
    KTRHeader::putDouble(bytes, -2.5);
    EXPECT_EQ(KTRHeader::getShort(bytes, 4), 0x0102);
    EXPECT_EQ(KTRHeader::getLong(bytes, 6), 0x8877665544332211ull);
    EXPECT_EQ(KTRHeader::getDouble(bytes, 14), -2.5);
    std::vector<unsigned char> twoOne{2, 1};
    // {2, 1} reads as 0x0102 = 258 because the first byte is the low one.
    EXPECT_EQ(KTRHeader::getShort(twoOne, 0), 258);
}

// change edits the header, the node count and the point count before encoding. valid is what
// isValid must return for the result.
struct ValidityCase {
    const char* what;
    void (*change)(KtrFixtureWriter::Header&, int32_t&, int64_t&);
    bool valid;
};

TEST(KTRHeader, ValidityTable) {
    const ValidityCase cases[] = {
        {"sound version 18", [](auto&, auto&, auto&) {}, true},
        {"version 17", [](auto& h, auto&, auto&) { h.version = 17; }, true},
        {"version 90", [](auto& h, auto&, auto&) { h.version = 90; }, true},
        {"version 91", [](auto& h, auto&, auto&) { h.version = 91; }, false},
        {"version 0", [](auto& h, auto&, auto&) { h.version = 0; }, false},
        {"version 16", [](auto& h, auto&, auto&) { h.version = 16; }, false},
        {"version 19", [](auto& h, auto&, auto&) { h.version = 19; }, false},
        {"negative version", [](auto& h, auto&, auto&) { h.version = -17; }, false},
        {"node count 0", [](auto&, auto& nodes, auto&) { nodes = 0; }, false},
        {"negative node count", [](auto&, auto& nodes, auto&) { nodes = -1; }, false},
        {"point count 0", [](auto&, auto&, auto& points) { points = 0; }, false},
        {"min x = max x", [](auto& h, auto&, auto&) { h.bounds[3] = h.bounds[0]; }, false},
        {"min y = max y", [](auto& h, auto&, auto&) { h.bounds[4] = h.bounds[1]; }, false},
        {"min z > max z", [](auto& h, auto&, auto&) { h.bounds[2] = 200; }, false},
        {"NaN bound", [](auto& h, auto&, auto&) { h.bounds[1] = std::nan(""); }, false},
        {"infinite bound", [](auto& h, auto&, auto&) { h.bounds[5] = INFINITY; }, false},
        {"format id is not tested", [](auto& h, auto&, auto&) { h.formatId = 99; }, true},
    };
    // The table's edges: versions 17, 18 and 90 pass, while 0, 16, 19, 91 and negative versions
    // fail. Node and point counts of 0 fail, and so does a node count of -1. Every bound must be
    // finite with min strictly below max, and formatId is ignored.
    for (const ValidityCase& c : cases) {
        KtrFixtureWriter::Header h = soundHeader();
        // 3 nodes and 10 points form the sound default that most cases leave alone.
        int32_t nodes = 3;
        int64_t points = 10;
        c.change(h, nodes, points);
        std::vector<uint8_t> bytes = KtrFixtureWriter::headerBytes(h, nodes, points);
        KTRHeader header;
        header.setHeaderData(reinterpret_cast<const char*>(bytes.data()));
        EXPECT_EQ(header.isValid(), c.valid) << c.what;
    }
}

}  // namespace
