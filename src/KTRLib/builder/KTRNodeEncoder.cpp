#include "builder/KTRNodeEncoder.h"

#include <algorithm>

#include "format/KTRNodeParser.h"

void KTRNodeEncoder::encodeFixedPoint(const std::vector<KTRPoint>& points, const double boxMin[3],
                                      int bytesPerCoordinate, double scale, std::vector<char>& out) {
    const int64_t recordSize = 3 * bytesPerCoordinate + 5;
    size_t at = out.size();
    out.resize(at + points.size() * size_t(recordSize));
    for (const KTRPoint& p : points) {
        p.toCompressedByteArray(boxMin[0], boxMin[1], boxMin[2], scale, out.data(), int64_t(at), bytesPerCoordinate);
        at += size_t(recordSize);
    }
}

uint64_t KTRNodeEncoder::mortonCode(uint64_t ix, uint64_t iy, uint64_t iz) {
    uint64_t code = 0;
    for (int k = 0; k < CELL_INDEX_BITS; ++k) {
        code |= ((ix >> k) & 1) << (3 * k);
        code |= ((iy >> k) & 1) << (3 * k + 1);
        code |= ((iz >> k) & 1) << (3 * k + 2);
    }
    return code;
}

void KTRNodeEncoder::putVarint(std::vector<char>& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(char(value));
}

uint64_t KTRNodeEncoder::cellIndex(double coordinate, double minimum, double cell) {
    double v = (coordinate - minimum) / cell;
    const double top = double((uint64_t(1) << CELL_INDEX_BITS) - 1);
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
        if (written > 0 && p.sortKey == previous) continue;  // its cell is already written
        putVarint(out, p.sortKey - previous);
        uint32_t word = KTRNodeParser::encodeAttributes(p.attributes);
        out.push_back(char(word & 0xFF));
        out.push_back(char((word >> 8) & 0xFF));
        out.push_back(char((word >> 16) & 0xFF));
        previous = p.sortKey;
        ++written;
    }
    return written;
}
