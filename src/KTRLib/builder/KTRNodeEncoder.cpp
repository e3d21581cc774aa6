/*
 * Turns one node's points into stored point data in two layouts. encodeFixedPoint appends
 * fixed-size records in list order, each written by the point itself relative to the box minimum.
 * encodeMorton maps each point to a grid cell and stores the cell's interleaved code in the
 * point's sort key. It then sorts by that key and writes one delta-coded record per distinct cell,
 * using putVarint and the parser's attribute packing.
 */
#include "builder/KTRNodeEncoder.h"

#include <algorithm>

#include "format/KTRNodeParser.h"

void KTRNodeEncoder::encodeFixedPoint(const std::vector<KTRPoint>& points, const double boxMin[3],
                                      int bytesPerCoordinate, double scale, std::vector<char>& out) {
    // With 4 bytes per coordinate a record is 3 × 4 + 5 = 17 bytes.
    const int64_t recordSize = 3 * bytesPerCoordinate + 5;
    size_t at = out.size();
    // The buffer grows once, and each record is then written in place at offset at.
    out.resize(at + points.size() * size_t(recordSize));
    for (const KTRPoint& p : points) {
        p.toCompressedByteArray(boxMin[0], boxMin[1], boxMin[2], scale, out.data(), int64_t(at), bytesPerCoordinate);
        at += size_t(recordSize);
    }
}

namespace {
// The low 21 bits of v moved to every third bit (bit k to bit 3k), in five
// shift-and-mask steps instead of a loop over the bits.
uint64_t spreadByThree(uint64_t v) {
    // Bits above 21 are dropped first, so the shifts never carry them into another axis's bits.
    v &= 0x1FFFFF;
    v = (v | v << 32) & 0x1F00000000FFFF;
    v = (v | v << 16) & 0x1F0000FF0000FF;
    v = (v | v << 8) & 0x100F00F00F00F00F;
    v = (v | v << 4) & 0x10C30C30C30C30C3;
    v = (v | v << 2) & 0x1249249249249249;
    return v;
}
}  // namespace

uint64_t KTRNodeEncoder::mortonCode(uint64_t ix, uint64_t iy, uint64_t iz) {
    static_assert(CELL_INDEX_BITS == 21, "the spread covers 21 bits");
    // With ix = iy = iz = 1, the code is 1 | 2 | 4 = 7.
    return spreadByThree(ix) | spreadByThree(iy) << 1 | spreadByThree(iz) << 2;
}

void KTRNodeEncoder::putVarint(std::vector<char>& out, uint64_t value) {
    // For example, 300 becomes 0xAC then 0x02: the low 7 bits (44) with the continuation bit set,
    // then 300 >> 7 = 2.
    while (value >= 0x80) {
        out.push_back(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(char(value));
}

uint64_t KTRNodeEncoder::cellIndex(double coordinate, double minimum, double cell) {
    double v = (coordinate - minimum) / cell;
    const double top = double((uint64_t(1) << CELL_INDEX_BITS) - 1);
    // A negative or NaN quotient fails this test, giving cell 0; the top is 2^21 − 1 = 2097151.
    if (!(v > 0.0)) return 0;
    return v >= top ? uint64_t(top) : uint64_t(v);
}

uint64_t KTRNodeEncoder::encodeMorton(std::vector<KTRPoint>& points, const double boxMin[3], double cell,
                                      std::vector<char>& out) {
    for (KTRPoint& p : points)
        p.sortKey = mortonCode(cellIndex(p.x, boxMin[0], cell), cellIndex(p.y, boxMin[1], cell),
                               cellIndex(p.z, boxMin[2], cell));
    std::sort(points.begin(), points.end(),
              [](const KTRPoint& a, const KTRPoint& b) { return a.sortKey < b.sortKey; });
    out.reserve(out.size() + points.size() * 12);
    uint64_t previous = 0, written = 0;
    for (const KTRPoint& p : points) {
        // Without the written check, a first point whose key is 0 would equal the initial previous
        // value and be skipped.
        if (written > 0 && p.sortKey == previous) continue;  // its cell is already written
        // The list is sorted, so the delta is never negative.
        putVarint(out, p.sortKey - previous);
        // The 24-bit word is stored lowest byte first.
        uint32_t word = KTRNodeParser::encodeAttributes(p.attributes);
        out.push_back(char(word & 0xFF));
        out.push_back(char((word >> 8) & 0xFF));
        out.push_back(char((word >> 16) & 0xFF));
        previous = p.sortKey;
        ++written;
    }
    return written;
}
