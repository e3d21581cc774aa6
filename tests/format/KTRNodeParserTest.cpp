/*
 * Tests KTRNodeParser, which reads the points of one node's byte block in two layouts. In version
 * 17, each record is three big-endian coordinates of n bytes, in steps of 0.0001, followed by five
 * attribute bytes. In version 18, the stream holds cell codes sorted in Morton order, each stored
 * as a LEB128 delta followed by a 3-byte attribute word whose bit 0 marks the point deleted.
 * Records come from KtrFixtureWriter and are read through getPoint, decode, seek and
 * readAttributes, which must agree with each other. setPoint and paintPoint write into the
 * caller's buffer, and good() turns false on any read past the data.
 */
#include "format/KTRNodeParser.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/KtrFixtureWriter.h"

namespace {

using Point = KtrFixtureWriter::Point;

// A fixture point whose attributes default to zero and which is live unless deleted is passed.
Point pt(double x, double y, double z, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0, uint8_t i = 0, uint8_t c = 0,
         bool deleted = false) {
    Point p;
    p.x = x, p.y = y, p.z = z, p.r = r, p.g = g, p.b = b, p.intensity = i, p.cls = c, p.deleted = deleted;
    return p;
}

// The five attribute bytes, in the order red, green, blue, intensity, class that pt takes them.
std::vector<unsigned char> attributesOf(const KTRPoint& p) {
    return std::vector<unsigned char>(p.attributes, p.attributes + 5);
}

// Concatenates version 17 records whose coordinates are n bytes wide, so each record is 3n + 5
// bytes long (11, 14 or 17 for n of 2, 3 or 4).
std::vector<uint8_t> v17Block(const std::vector<Point>& points, int n) {
    std::vector<uint8_t> block;
    for (const Point& p : points) {
        std::vector<uint8_t> r = KtrFixtureWriter::v17Record(p, n);
        block.insert(block.end(), r.begin(), r.end());
    }
    return block;
}

TEST(KTRNodeParser, Version17RecordDecodesInSinglePrecision) {
    std::vector<uint8_t> block = KtrFixtureWriter::v17Record(pt(1.5, 0, 2.5, 9, 8, 7, 6, 5), 2);
    // With n = 2: 1.5 is 15000 steps = 0x3A98, high byte first; 0 is 0x0000; 2.5 is 25000 =
    // 0x61A8. The five attribute bytes follow unchanged.
    ASSERT_EQ(block, (std::vector<uint8_t>{0x3A, 0x98, 0x00, 0x00, 0x61, 0xA8, 9, 8, 7, 6, 5}));
    // Arguments are the data, its length, the cell size, the record size and the version. These
    // version 17 cases pass 0 for the cell size.
    KTRNodeParser parser(block.data(), block.size(), 0, 11, 17);
    KTRPoint p = parser.getPoint(0, true);
    EXPECT_EQ(p.x, 1.5);
    EXPECT_EQ(p.y, 0.0);
    EXPECT_EQ(p.z, 2.5);
    EXPECT_EQ(attributesOf(p), (std::vector<unsigned char>{9, 8, 7, 6, 5}));

    // A stored 1 is the float 0.0001, not the double.
    for (int n : {2, 3, 4}) {
        // A single 1 in the last, least significant byte of the n-byte x. The expected value is
        // 0.0001f widened to double, which shows the scaling is done in float.
        std::vector<uint8_t> one(3 * n + 5, 0);
        one[n - 1] = 1;
        KTRNodeParser p1(one.data(), one.size(), 0, 3 * n + 5, 17);
        EXPECT_EQ(p1.getPoint(0, false).x, 9.999999747378752e-05) << "n " << n;
        EXPECT_TRUE(p1.good());
    }
}

TEST(KTRNodeParser, Version17ByteWidthsAndRandomAccess) {
    // 1600.25 is 16,002,500 steps, which fits in three bytes but not two, so only n of 3 and 4 are
    // tried. 0.0001 is the smallest nonzero step.
    const std::vector<Point> points{pt(0.0001, 3, 5.5, 1), pt(6.25, 0.5, 0, 2), pt(1000.5, 1600.25, 16.75, 3)};
    for (int n : {3, 4}) {
        std::vector<uint8_t> block = v17Block(points, n);
        KTRNodeParser parser(block.data(), block.size(), 0, 3 * n + 5, 17);
        // Indices out of order show that getPoint reaches any record directly, not only the next
        // one.
        for (int i : {2, 0, 1}) {
            KTRPoint p = parser.getPoint(i, true);
            // The expected value repeats the decode: truncate to whole steps, multiply in float by
            // 0.0001f, then widen.
            EXPECT_EQ(p.x, double(float(uint32_t(points[i].x * 10000.0)) * 0.0001f));
            EXPECT_EQ(p.y, double(float(uint32_t(points[i].y * 10000.0)) * 0.0001f));
            EXPECT_EQ(p.attributes[0], points[i].r);
        }
        std::vector<double> xs;
        // decode calls the callback with index, coordinates and attributes for up to the given
        // count of points, and returns how many it visited.
        EXPECT_EQ(parser.decode(3, true, [&](int i, double x, double, double, const unsigned char* a) {
            xs.push_back(x);
            EXPECT_EQ(a[0], points[i].r);
        }), 3);
        EXPECT_EQ(xs[2], parser.getPoint(2, true).x);
        EXPECT_TRUE(parser.good());
    }
}

TEST(KTRNodeParser, Version18AttributeWordAndSmallStreams) {
    int records = 0;
    // Colours (200, 100, 50), intensity 255, class 17 in cell (0, 0, 0).
    std::vector<uint8_t> stream = KtrFixtureWriter::v18Stream({pt(0, 0, 0, 200, 100, 50, 255, 17)}, 0.5, &records);
    // Red 200 is kept as 25 (top five bits, 25 × 8 = 200), green 100 as 12 (96), blue 50 as 3 in
    // four bits (48) and intensity 255 as 31 (248). Class 17 reads back as 1.
    uint32_t word = 1 << 20 | 31 << 15 | 25 << 10 | 12 << 5 | 3 << 1;
    // The first record's delta from zero is 0, which takes one LEB128 byte; the word follows low
    // byte first.
    ASSERT_EQ(stream, (std::vector<uint8_t>{0x00, uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16)}));
    KTRNodeParser parser(stream.data(), stream.size(), 0.5, 17, 18);
    KTRPoint p = parser.getPoint(0, true);
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.z, 0.0);
    EXPECT_EQ(attributesOf(p), (std::vector<unsigned char>{200, 96, 48, 248, 1}));

    // Points sharing one cell keep one record; decoded at the cell's corner.
    stream = KtrFixtureWriter::v18Stream({pt(1.2, 1.3, 1.9), pt(1.0, 1.1, 1.6), pt(1.49, 1.0, 1.5)}, 0.5, &records);
    EXPECT_EQ(records, 1);
    KTRNodeParser one(stream.data(), stream.size(), 0.5, 17, 18);
    p = one.getPoint(0, true);
    EXPECT_EQ(p.x, 1.0);
    EXPECT_EQ(p.y, 1.0);
    EXPECT_EQ(p.z, 1.5);

    std::vector<uint8_t> leb;
    KtrFixtureWriter::appendLeb128(leb, 300);
    // 300 is 0b1_0010_1100: the low seven bits 0x2C with the continuation bit give 0xAC, then 2
    // follows.
    EXPECT_EQ(leb, (std::vector<uint8_t>{0xAC, 0x02}));
}

// 2097151 = 2^21 − 1 is the largest cell on each axis, so interleaving three axes fills 63 bits. A
// 63-bit value needs nine 7-bit LEB128 groups.
TEST(KTRNodeParser, Version18NineByteDeltaAndFullCellRange) {
    const double s = 0.0001;
    // z cell 2^21 - 1 puts bit 62 in the code: a delta of nine bytes.
    std::vector<Point> points{pt(0, 0, 0, 8), pt(2097151 * s, 2097151 * s, 2097151 * s, 16),
                              pt(0, 0, 2097151 * s, 24)};
    int records = 0;
    std::vector<uint8_t> stream = KtrFixtureWriter::v18Stream(points, s, &records);
    // Three distinct cells give three records.
    ASSERT_EQ(records, 3);
    // 1 + 3, then 9 + 3, then the step to all-ones is small.
    ASSERT_EQ(stream[4 + 8] & 0x80, 0);
    // The second record starts at offset 4 (1 delta byte + 3 word bytes). Its eighth byte still
    // continues and its ninth ends the delta.
    ASSERT_NE(stream[4 + 7] & 0x80, 0);
    KTRNodeParser parser(stream.data(), stream.size(), s, 17, 18);
    // Index 1 is the input's third point, (0, 0, max) with red 24, because records are in code
    // order and that code is below all-ones.
    KTRPoint p = parser.getPoint(1, true);
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.z, 2097151 * s);
    EXPECT_EQ(p.attributes[0], 24);
    p = parser.getPoint(2, true);
    EXPECT_EQ(p.x, 2097151 * s);
    EXPECT_EQ(p.y, 2097151 * s);
    EXPECT_TRUE(parser.good());
}

TEST(KTRNodeParser, Version18MatchesAnIndependentEncoderOnRandomPoints) {
    // With a fixed seed the 2000 points are the same on every run. With cells of 0.0123, the range
    // 0..150 spans about 12,200 cells per axis.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(0, 150);
    std::vector<Point> points;
    for (int i = 0; i < 2000; ++i)
        points.push_back(pt(coord(rng), coord(rng), coord(rng), uint8_t(rng()), uint8_t(rng()), uint8_t(rng()),
                            uint8_t(rng()), uint8_t(rng())));
    const double s = 0.0123;
    int records = 0;
    std::vector<uint8_t> stream = KtrFixtureWriter::v18Stream(points, s, &records);

    // Expected: the independent encoder's cells in code order.
    std::vector<std::pair<uint64_t, uint32_t>> expected;
    for (const Point& p : points) {
        // Cells by truncation, the same rule the writer applies. The pair's second member stays 0
        // and is not used.
        uint64_t cx = uint64_t(p.x / s), cy = uint64_t(p.y / s), cz = uint64_t(p.z / s);
        expected.push_back({KtrFixtureWriter::mortonCode(cx, cy, cz), 0});
    }
    std::sort(expected.begin(), expected.end());
    // Only codes are compared, so points sharing a cell collapse to one expected record, as they
    // do in the stream.
    expected.erase(std::unique(expected.begin(), expected.end(),
                               [](auto& a, auto& b) { return a.first == b.first; }),
                   expected.end());
    ASSERT_EQ(int(expected.size()), records);

    KTRNodeParser parser(stream.data(), stream.size(), s, 17, 18);
    int visited = parser.decode(records, true, [&](int i, double x, double y, double z, const unsigned char*) {
        uint64_t code = expected[size_t(i)].first;
        // cellIndex(code, 0) pulls the x cell out of a code. The decoded x must be exactly that
        // cell times s, and rounding x / s recovers the integer cell.
        EXPECT_EQ(x, KTRNodeParser::cellIndex(code, 0) * s);
        EXPECT_EQ(uint64_t(x / s + 0.5), KTRNodeParser::cellIndex(code, 0));
        EXPECT_EQ(KtrFixtureWriter::mortonCode(uint64_t(x / s + 0.5), uint64_t(y / s + 0.5), uint64_t(z / s + 0.5)),
                  code);
    });
    EXPECT_EQ(visited, records);
    EXPECT_TRUE(parser.good());
}

TEST(KTRNodeParser, Version18DeletedRecordsAndGoingBackwards) {
    std::vector<Point> points;
    // Points along x share y = z = 0, so code order is x order. Points 0 and 3 are marked deleted.
    for (int i = 0; i < 8; ++i) points.push_back(pt(i, 0, 0, uint8_t(8 * i), 0, 0, 0, 0, i == 0 || i == 3));
    int records = 0;
    std::vector<uint8_t> stream = KtrFixtureWriter::v18Stream(points, 1.0, &records);
    ASSERT_EQ(records, 8);
    KTRNodeParser parser(stream.data(), stream.size(), 1.0, 17, 18);

    // Skipping deleted records: live points are 1, 2, 4, 5, 6, 7.
    EXPECT_EQ(parser.getPoint(0, true).x, 1.0);
    EXPECT_FALSE(parser.isPointSet());
    EXPECT_EQ(parser.getPoint(5, true).x, 7.0);
    EXPECT_EQ(parser.getPoint(2, true).x, 4.0) << "going back restarts from the start";
    EXPECT_EQ(parser.getPoint(2, true).x, 4.0) << "asking again returns the same point";
    // Not skipping: records in order, deleted flags visible.
    EXPECT_EQ(parser.getPoint(0, false).x, 0.0);
    EXPECT_TRUE(parser.isPointSet());
    EXPECT_EQ(parser.getPoint(3, false).x, 3.0);
    EXPECT_TRUE(parser.isPointSet());

    std::vector<double> live;
    // decode with skipping asks for the 6 live points and visits exactly those.
    EXPECT_EQ(parser.decode(6, true, [&](int, double x, double, double, const unsigned char*) { live.push_back(x); }),
              6);
    EXPECT_EQ(live, (std::vector<double>{1, 2, 4, 5, 6, 7}));
    EXPECT_TRUE(parser.good());
}

TEST(KTRNodeParser, Version18SetAndPaintRewriteTheRecordInPlace) {
    std::vector<Point> points{pt(0, 0, 0, 255), pt(1, 0, 0, 0, 255, 0, 0, 0, true)};
    std::vector<uint8_t> stream = KtrFixtureWriter::v18Stream(points, 1.0, nullptr);
    KTRNodeParser parser(stream.data(), stream.size(), 1.0, 17, 18);

    // setPoint changes the deleted flag of the record last reached, in the caller's buffer.
    // stream[1] is bit 0 of record 0's word, after its 1-byte delta.
    parser.getPoint(0, false);
    parser.setPoint(true);
    EXPECT_EQ(stream[1] & 1, 1);
    parser.setPoint(false);
    EXPECT_EQ(stream[1] & 1, 0);

    parser.getPoint(1, false);
    ASSERT_TRUE(parser.isPointSet());
    const unsigned char paint[5] = {200, 100, 50, 255, 17};
    // The record reached by getPoint(1) is repainted, and its deleted flag is cleared.
    parser.paintPoint(paint, 99);
    EXPECT_FALSE(parser.isPointSet()) << "painting clears the deleted flag";
    KTRNodeParser again(stream.data(), stream.size(), 1.0, 17, 18);
    // A fresh parser on the same bytes sees the paint stored at the word's precision, the same
    // {200, 96, 48, 248, 1} as the encoder gives. Record 0's red of 255 reads as 248.
    EXPECT_EQ(attributesOf(again.getPoint(1, true)), (std::vector<unsigned char>{200, 96, 48, 248, 1}));
    EXPECT_EQ(attributesOf(again.getPoint(0, true))[0], 248);
}

TEST(KTRNodeParser, Version17PaintAndNoDeletedFlag) {
    std::vector<uint8_t> block = v17Block({pt(1, 1, 1, 1, 1, 1, 1, 1), pt(2, 2, 2, 2, 2, 2, 2, 2)}, 2);
    KTRNodeParser parser(block.data(), block.size(), 0, 11, 17);
    const unsigned char paint[5] = {10, 20, 30, 40, 50};
    // In version 17 the attributes are plain bytes, so paint index 1 overwrites exactly the last
    // five bytes of the block.
    parser.paintPoint(paint, 1);
    EXPECT_EQ(std::vector<uint8_t>(block.end() - 5, block.end()), (std::vector<uint8_t>{10, 20, 30, 40, 50}));
    EXPECT_EQ(block[10], 1) << "the first record is untouched";
    parser.getPoint(0, false);
    // Version 17 records have no deleted flag, so setPoint(true) leaves the point live and its
    // bytes unchanged.
    parser.setPoint(true);
    EXPECT_FALSE(parser.isPointSet());
    EXPECT_EQ(parser.getPoint(0, false).attributes[0], 1);
}

// Each case is cut short or malformed. decode must return only the points read in full before the
// fault, and every access path must end with good() false.
TEST(KTRNodeParser, HostileDataStopsAtItsLength) {
    std::vector<uint8_t> good = KtrFixtureWriter::v18Stream({pt(0, 0, 0), pt(300, 0, 0)}, 1.0, nullptr);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int version, bytesPerPoint, count, expectVisited;
    } cases[] = {
        {"v18 last attribute word cut", std::vector<uint8_t>(good.begin(), good.end() - 1), 18, 17, 2, 1},
        {"v18 delta cut", std::vector<uint8_t>(good.begin(), good.begin() + 5), 18, 17, 2, 1},
        {"v18 ten-byte delta", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0}, 18, 17, 1, 0},
        {"v18 more points asked than records", good, 18, 17, 3, 2},
        {"v18 empty", {}, 18, 17, 1, 0},
        {"v17 one record short", std::vector<uint8_t>(21, 0), 17, 11, 2, 1},
        {"v17 record size 13", std::vector<uint8_t>(26, 0), 17, 13, 2, 0},
    };
    for (Case& c : cases) {
        // Exact-size heap copies so that AddressSanitizer sees any overread.
        std::unique_ptr<unsigned char[]> data(new unsigned char[c.data.size() + (c.data.empty() ? 1 : 0)]);
        std::copy(c.data.begin(), c.data.end(), data.get());
        KTRNodeParser parser(data.get(), c.data.size(), 1.0, c.bytesPerPoint, c.version);
        int visited = parser.decode(c.count, true, [](int, double, double, double, const unsigned char*) {});
        EXPECT_EQ(visited, c.expectVisited) << c.what;
        EXPECT_FALSE(parser.good()) << c.what;

        KTRNodeParser single(data.get(), c.data.size(), 1.0, c.bytesPerPoint, c.version);
        // Reading every index, and then −1, must leave good() false.
        for (int i = 0; i < c.count; ++i) single.getPoint(i, true);
        single.getPoint(-1, true);
        EXPECT_FALSE(single.good()) << c.what;

        KTRNodeParser seeking(data.get(), c.data.size(), 1.0, c.bytesPerPoint, c.version);
        unsigned char attributes[5];
        bool reached = true;
        for (int i = 0; i < c.count; ++i)
            reached = seeking.seek(i, true) && seeking.readAttributes(i, true, attributes);
        EXPECT_FALSE(reached) << c.what;
        EXPECT_FALSE(seeking.good()) << c.what;
    }
}

// What seek and readAttributes reach is what getPoint reaches, in any order
// of indices, past the end included, on both versions.
TEST(KTRNodeParser, SeekAndAttributesReachWhatGetPointReaches) {
    std::mt19937 rng(11);
    std::vector<Point> points;
    // About a quarter of the points are deleted. x = i gives each point its own cell at size 1.0,
    // so the version 18 stream keeps all 300 records.
    for (int i = 0; i < 300; ++i)
        points.push_back(pt(i, 2 * i % 97, i % 13, uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng()),
                            uint8_t(rng()), rng() % 4 == 0));
    std::vector<int> indices;
    // Indices up to 319 go past the 300 records, and further past the live count when skipping.
    for (int i = 0; i < 200; ++i) indices.push_back(int(rng() % 320));
    struct Case {
        int version, bytesPerPoint;
        std::vector<uint8_t> data;
    } cases[] = {{18, 17, KtrFixtureWriter::v18Stream(points, 1.0, nullptr)},
                 {17, 11, v17Block(points, 2)},
                 {17, 14, v17Block(points, 3)},
                 {17, 17, v17Block(points, 4)}};
    for (Case& c : cases)
        for (bool skip : {true, false}) {
            SCOPED_TRACE("version " + std::to_string(c.version) + ", " + std::to_string(c.bytesPerPoint) +
                         " bytes, skipping deleted " + std::to_string(skip));
            // Three separate parsers keep separate read positions, so seek and readAttributes are
            // each checked against getPoint without sharing state.
            KTRNodeParser getting(c.data.data(), c.data.size(), 1.0, c.bytesPerPoint, c.version);
            KTRNodeParser seeking(c.data.data(), c.data.size(), 1.0, c.bytesPerPoint, c.version);
            KTRNodeParser reading(c.data.data(), c.data.size(), 1.0, c.bytesPerPoint, c.version);
            for (int i : indices) {
                const KTRPoint point = getting.getPoint(i, skip);
                unsigned char attributes[5] = {};
                EXPECT_EQ(seeking.seek(i, skip), getting.good()) << i;
                EXPECT_EQ(seeking.isPointSet(), getting.isPointSet()) << i;
                EXPECT_EQ(reading.readAttributes(i, skip, attributes), getting.good()) << i;
                // The first index getPoint cannot reach ends the comparison for this case, so the
                // attributes are compared only for points read successfully.
                if (!getting.good()) break;
                EXPECT_EQ(std::vector<unsigned char>(attributes, attributes + 5), attributesOf(point)) << i;
            }
        }
}

}  // namespace
