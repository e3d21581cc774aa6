/*
 * Builds KTR file bytes from Header and Node descriptions. addNode stores nodes in order, and
 * bytes() encodes each node's points as fixed-width version-17 records or a version-18 Morton
 * delta stream, chosen by the header's version. It writes one table record per node pointing into
 * the data area after header and table, then puts the header first. Optional node and header
 * overrides replace the computed counts, offset, length or data, so a file whose fields disagree
 * can be made on purpose.
 */
#include "support/KtrFixtureWriter.h"

#include <algorithm>
#include <cstring>

namespace {
template <class T>
void putLE(std::vector<uint8_t>& out, T value) {
    // The value's bytes go into a 64-bit word and are emitted lowest first, sizeof(T) of them; an
    // int32_t 1 becomes 01 00 00 00, and a double is written as its raw bits.
    uint64_t v = 0;
    std::memcpy(&v, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(uint8_t(v >> (8 * i)));
}
}  // namespace

KtrFixtureWriter::KtrFixtureWriter(int version) { header_.version = version; }

int KtrFixtureWriter::addNode(uint8_t flags, std::vector<Point> points, int bytesPerPoint, uint32_t cellField) {
    Node n;
    n.flags = flags;
    n.points = std::move(points);
    n.bytesPerPoint = bytesPerPoint;
    n.cellField = cellField;
    nodes_.push_back(std::move(n));
    return int(nodes_.size()) - 1;
}

// Field sizes add to 124 bytes: 4+4+4+8, bounds 48, unused words 16, then reserved, spacing and
// quantum at 8 each, and 16 for the unused floats, which puts reserved at offset 84.
std::vector<uint8_t> KtrFixtureWriter::headerBytes(const Header& h, int32_t nodeCount, int64_t pointCount) {
    std::vector<uint8_t> out;
    putLE(out, h.formatId);
    putLE(out, h.version);
    putLE(out, nodeCount);
    putLE(out, pointCount);
    for (double b : h.bounds) putLE(out, b);
    putLE(out, h.unusedWords[0]);
    putLE(out, h.unusedWords[1]);
    putLE(out, h.reserved);
    putLE(out, h.spacing);
    putLE(out, h.quantum);
    putLE(out, h.unusedFloats[0]);
    putLE(out, h.unusedFloats[1]);
    return out;
}

std::vector<uint8_t> KtrFixtureWriter::v17Record(const Point& p, int n) {
    std::vector<uint8_t> out;
    for (double c : {p.x, p.y, p.z}) {
        double scaled = c * 10000.0;
        // Coordinates are counted in steps of 0.0001, truncated, and anything under one step,
        // negatives included, becomes 0; x 1.5 gives 15000, written big-endian as 00 00 3A 98 when
        // n is 4.
        uint32_t v = scaled < 1.0 ? 0u : uint32_t(int32_t(scaled));
        for (int b = n - 1; b >= 0; --b) out.push_back(uint8_t(v >> (8 * b)));
    }
    // The five attribute bytes follow, so a record is 3n+5 bytes: 17, 14 or 11 for n of 4, 3 or 2.
    for (uint8_t a : {p.r, p.g, p.b, p.intensity, p.cls}) out.push_back(a);
    return out;
}

uint64_t KtrFixtureWriter::mortonCode(uint64_t cx, uint64_t cy, uint64_t cz) {
    uint64_t code = 0;
    // Interleaves the low 21 bits of each cell index into 63 bits, with x at bit 0, y at bit 1 and
    // z at bit 2 of each group; cells (1, 0, 1) give 5.
    for (int k = 0; k < 21; ++k) {
        code |= ((cx >> k) & 1) << (3 * k);
        code |= ((cy >> k) & 1) << (3 * k + 1);
        code |= ((cz >> k) & 1) << (3 * k + 2);
    }
    return code;
}

uint32_t KtrFixtureWriter::attributeWord(const Point& p) {
    // 24-bit word: bit 0 deleted, blue's top 4 bits at 1–4, green, red and intensity top 5 bits at
    // 5, 10 and 15, class low 4 bits at 20; red 200 stores 25.
    return uint32_t(p.deleted ? 1 : 0) | uint32_t(p.b >> 4) << 1 | uint32_t(p.g >> 3) << 5 |
           uint32_t(p.r >> 3) << 10 | uint32_t(p.intensity >> 3) << 15 | uint32_t(p.cls & 15) << 20;
}

void KtrFixtureWriter::appendLeb128(std::vector<uint8_t>& out, uint64_t value) {
    // Seven bits per byte, lowest first, with the top bit set while more follow: 300 gives AC 02
    // and 0 gives a single 00.
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        out.push_back(value ? uint8_t(byte | 0x80) : byte);
    } while (value);
}

std::vector<uint8_t> KtrFixtureWriter::v18Stream(const std::vector<Point>& points, double cellSize, int* records) {
    std::vector<std::pair<uint64_t, const Point*>> coded;
    for (const Point& p : points)
        coded.push_back({mortonCode(uint64_t(p.x / cellSize), uint64_t(p.y / cellSize), uint64_t(p.z / cellSize)), &p});
    // A stable sort keeps points of the same cell in their added order, so the first one added is
    // the one written for that cell.
    std::stable_sort(coded.begin(), coded.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<uint8_t> out;
    uint64_t previous = 0;
    int written = 0;
    for (const auto& [code, p] : coded) {
        // Later points in an already written cell are skipped; the first record's delta is its
        // whole code, even a code of 0, because written is still 0.
        if (written > 0 && code == previous) continue;
        appendLeb128(out, code - previous);
        uint32_t word = attributeWord(*p);
        // The attribute word goes out in three bytes, lowest first.
        for (int b = 0; b < 3; ++b) out.push_back(uint8_t(word >> (8 * b)));
        previous = code;
        ++written;
    }
    if (records) *records = written;
    return out;
}

std::vector<uint8_t> KtrFixtureWriter::nodeData(const Node& n, int* records) const {
    // cellField counts in units of 0.0001, so the default 1 means a cell size of 0.0001.
    if (header_.version == 18) return v18Stream(n.points, n.cellField / 10000.0, records);
    std::vector<uint8_t> out;
    for (const Point& p : n.points) {
        // bytesPerPoint minus the 5 attribute bytes, divided by 3, gives the coordinate width: 17
        // gives 4 bytes.
        std::vector<uint8_t> r = v17Record(p, (n.bytesPerPoint - 5) / 3);
        out.insert(out.end(), r.begin(), r.end());
    }
    *records = int(n.points.size());
    return out;
}

std::vector<uint8_t> KtrFixtureWriter::bytes() const {
    const bool v18 = header_.version == 18;
    // A version-18 table record is flags 1, length 4, cell 4, counts 2+2 and offset 8, 21 bytes in
    // all; version 17 has a 1-byte record size instead of length and cell, 14 bytes.
    const uint64_t recordLength = v18 ? 21 : 14;
    std::vector<uint8_t> table, data;
    uint64_t dataStart = 124 + recordLength * nodes_.size();
    int64_t totalPoints = 0;
    for (const Node& n : nodes_) {
        int records = 0;
        std::vector<uint8_t> encoded = nodeData(n, &records);
        // Raw data replaces the encoded bytes, but records still comes from the node's points, so
        // the counts describe those points.
        if (n.rawData) encoded = *n.rawData;
        int live = records;
        // For version 18, deleted points are taken out of the live count, but only when the data
        // was encoded from the points.
        if (v18 && !n.rawData)
            for (const Point& p : n.points) live -= p.deleted ? 1 : 0;
        // Counts are cut to 16 bits; an override replaces them exactly as given.
        uint16_t count = n.pointCount.value_or(uint16_t(live));
        uint16_t original = n.originalPointCount.value_or(uint16_t(records));
        // A node whose data is empty gets an all-ones offset, unless dataOffset overrides it.
        uint64_t offset = encoded.empty() ? ~uint64_t(0) : dataStart + data.size();
        offset = n.dataOffset.value_or(offset);
        // The header's default point total sums the table counts, overrides included.
        totalPoints += count;
        table.push_back(n.flags);
        if (v18) {
            putLE(table, n.dataLength.value_or(uint32_t(encoded.size())));
            putLE(table, n.cellField);
        } else {
            table.push_back(uint8_t(n.bytesPerPoint));
        }
        putLE(table, count);
        putLE(table, original);
        putLE(table, offset);
        data.insert(data.end(), encoded.begin(), encoded.end());
    }
    std::vector<uint8_t> out = headerBytes(header_, header_.nodeCount.value_or(int32_t(nodes_.size())),
                                           header_.pointCount.value_or(totalPoints));
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
