/*
 * Checks the point codec: the compressed record of n bytes per axis plus five attribute bytes, the
 * scratch record that stores coordinates relative to an origin, and the sort-key comparison. The
 * compressed record is written between guard bytes, so a write outside it is caught.
 */
#include "format/KTRPoint.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> compressed(const KTRPoint& p, double ox, double oy, double oz, int n) {
    // The buffer holds 3n coordinate bytes and 5 attributes, with one 0x55 guard byte on each
    // side. The record starts at offset 1.
    std::vector<char> buffer(3 * n + 5 + 2, 0x55);
    p.toCompressedByteArray(ox, oy, oz, 10000.0, buffer.data(), 1, n);
    EXPECT_EQ(buffer[0], 0x55);
    EXPECT_EQ(buffer[3 * n + 6], 0x55) << "wrote past the record";
    return std::vector<uint8_t>(buffer.begin() + 1, buffer.end() - 1);
}

KTRPoint point(double x, double y, double z) {
    KTRPoint p;
    p.x = x, p.y = y, p.z = z;
    unsigned char a[5] = {1, 2, 3, 4, 5};
    std::copy(a, a + 5, p.attributes);
    return p;
}

// In the first case, (10.03125 − 10) × 10000 = 312.5 is stored as 312, 0x01 0x38, most significant
// byte first. In the same way 0.0625 gives 625, 0x02 0x71, and z at the origin gives zeros.
TEST(KTRPoint, CompressedRecordLayouts) {
    struct Case {
        KTRPoint p;
        double origin[3];
        int n;
        std::vector<uint8_t> expected;
    } cases[] = {
        {point(10.03125, 20.0625, 0.0), {10, 20, 0}, 2, {0x01, 0x38, 0x02, 0x71, 0x00, 0x00, 1, 2, 3, 4, 5}},
        // Below the origin is written as 0.
        {point(9.0, 19.5, -1.0), {10, 20, 0}, 2, {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5}},
        // 0x01020304 units: n = 4 keeps all bytes, n = 3 drops the top one.
        {point(1690.90605, 0, 0), {0, 0, 0}, 4, {0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5}},
        {point(1690.90605, 0, 0), {0, 0, 0}, 3, {0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compressed(c.p, c.origin[0], c.origin[1], c.origin[2], c.n), c.expected) << "n " << c.n;
}

TEST(KTRPoint, ScratchRecordRoundTrip) {
    KTRPoint p = point(100.125, 200.5, 300.75);
    p.sortKey = 77;
    p.index = 3;
    char buffer[20];
    p.toByteArray(100, 200, 300, buffer, 2);

    KTRPoint back;
    back.fromByteArray(100, 200, 300, buffer, 2);
    EXPECT_EQ(back.x, 100.125);
    EXPECT_EQ(back.y, 200.5);
    EXPECT_EQ(back.z, 300.75);
    EXPECT_EQ(std::vector<unsigned char>(back.attributes, back.attributes + 5),
              std::vector<unsigned char>(p.attributes, p.attributes + 5));
    // index and sortKey are not carried by the scratch record: a read gives -1 and 0 whatever was
    // written.
    EXPECT_EQ(back.index, -1);
    EXPECT_EQ(back.sortKey, 0u);

    // Reading with a zero origin yields the stored offsets, 0.125 and 0.75, which shows that the
    // record is relative to the origin.
    back.fromByteArray(0, 0, 0, buffer, 2);
    EXPECT_EQ(back.x, 0.125);
    EXPECT_EQ(back.z, 0.75);
}

TEST(KTRPoint, CompareIndexIsUnsigned) {
    KTRPoint a, b;
    a.sortKey = 1;
    // As a signed value, 1 << 63 would be the smallest key. Ordering 1 before it shows the keys
    // are compared unsigned.
    b.sortKey = 1ull << 63;
    EXPECT_TRUE(KTRPoint::compareIndex(a, b));
    EXPECT_FALSE(KTRPoint::compareIndex(b, a));
}

}  // namespace
