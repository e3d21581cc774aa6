#pragma once
// Decodes one node's stored points and writes attribute and deletion changes
// back into them. Two layouts:
//  - version 17: fixed-size records of 3n + 5 bytes, each coordinate an n-byte
//    big-endian count of 0.0001 units from the node minimum, decoded in single
//    precision (float(v) * 0.0001f) because that is how files were always
//    read, then five attribute bytes;
//  - version 18: a Morton-ordered stream, per record an unsigned LEB128 delta
//    of the 63-bit Morton code (1 to 9 bytes) and a 24-bit attribute word whose
//    bit 0 marks a deleted point. Positions are lower cell corners.
// Positions are relative to the node's minimum corner.
//
// Node data comes from an untrusted file: every read is bounded by the
// length the parser was given; a record that would run past it (or a delta
// longer than 9 bytes) stops decoding and makes good() false for good.
//
// A parser does not own the data and allocates nothing; one parser is used by
// one thread (the caller holds the node mutex while it rewrites the data).

#include <cstdint>
#include <cstring>

#include "format/KTRPoint.h"

class KTRNodeParser {
public:
    // version: 18 selects the Morton stream, any other value fixed-point
    // records of bytesPerPoint bytes (11, 14 or 17). filter is the cell size.
    KTRNodeParser(unsigned char* data, uint64_t length, double filter, int bytesPerPoint, int version);

    // Point i: for version 17 record i (any order); for version 18 the i-th
    // record counted from the start, leaving out deleted records when
    // skipDeleted is true. Reading forward continues from the last record;
    // going back restarts from the beginning. A point that is not there comes
    // back as a default point and makes good() false.
    KTRPoint getPoint(int i, bool skipDeleted);
    // Reaches point i as getPoint does, building no point: all a change of
    // its deleted flag or its attributes needs. Returns good().
    bool seek(int i, bool skipDeleted);
    // Point i's attribute bytes (R, G, B, intensity, class) as getPoint
    // gives them, its position not decoded. Returns good(); out is left
    // alone when the point is not there.
    bool readAttributes(int i, bool skipDeleted, unsigned char out[5]);
    // Version 18: sets or clears the deleted flag of the record last reached
    // (by getPoint, seek or readAttributes). Nothing for version 17.
    void setPoint(bool deleted);
    // Version 18: the deleted flag of that record; false for version 17.
    bool isPointSet() const;
    // Writes R, G, B, intensity, class. Version 17: over record i. Version 18:
    // re-encodes the last reached record's attribute word, deleted flag
    // cleared; i is not used.
    void paintPoint(const unsigned char attributes[5], int i);

    // False once anything asked for was not inside the data.
    bool good() const { return ok; }

    // Decodes the first count points in one pass, calling
    //   visit(int i, double x, double y, double z, const unsigned char* rgbic)
    // for each (rgbic: R, G, B, intensity, class). Version 18 leaves out
    // deleted records when skipDeleted is true. Returns the number of points
    // visited: count, or fewer when the data ran out (good() is then false).
    // Does not move the getPoint position.
    template <class Visitor>
    int decode(int count, bool skipDeleted, Visitor&& visit);

    // The Morton code's cell index of one axis (bits axis, axis + 3, ...).
    static uint32_t cellIndex(uint64_t code, int axis) { return compact(code >> axis); }
    // Attribute bytes of a version-18 attribute word.
    static void decodeAttributes(uint32_t word, unsigned char out[5]) {
        out[KTRPoint::RED] = static_cast<unsigned char>(((word >> 10) & 31) << 3);
        out[KTRPoint::GREEN] = static_cast<unsigned char>(((word >> 5) & 31) << 3);
        out[KTRPoint::BLUE] = static_cast<unsigned char>(((word >> 1) & 15) << 4);
        out[KTRPoint::INTENSITY] = static_cast<unsigned char>(((word >> 15) & 31) << 3);
        out[KTRPoint::CLASS] = static_cast<unsigned char>((word >> 20) & 15);
    }
    // The attribute word of five attribute bytes, deleted flag clear.
    static uint32_t encodeAttributes(const unsigned char attributes[5]);

private:
    static uint32_t compact(uint64_t x) {
        x &= 0x1249249249249249ull;
        x = (x ^ (x >> 2)) & 0x10c30c30c30c30c3ull;
        x = (x ^ (x >> 4)) & 0x100f00f00f00f00full;
        x = (x ^ (x >> 8)) & 0x1f0000ff0000ffull;
        x = (x ^ (x >> 16)) & 0x1f00000000ffffull;
        x = (x ^ (x >> 32)) & 0x1fffffull;
        return uint32_t(x);
    }
    // An n-byte big-endian unsigned value, written out per width so that the
    // record loop needs no inner loop.
    template <int N>
    static uint32_t bigEndian(const unsigned char* q) {
        if constexpr (N == 2) return uint32_t(q[0]) << 8 | q[1];
        if constexpr (N == 3) return uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
        if constexpr (N == 4) return uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
    }
    // Reads one version-18 record at position; false when it does not fit.
    // Static, over locals: the decode loop's output writes (through a char
    // pointer, which may alias anything) then cannot force reloads of it.
    static bool readRecord(const unsigned char* data, uint64_t length, uint64_t& position, uint64_t& code,
                           uint32_t& word);
    template <int N, class Visitor>
    int decodeFixed(int count, Visitor& visit);
    template <class Visitor>
    int decodeStream(int count, bool skipDeleted, Visitor& visit);
    // Version 17: record i, or null (and good() false) when there is none.
    const unsigned char* fixedRecord(int i);
    KTRPoint fixedPoint(int i);
    // Version 18: moves the position to record i; false (and good() false)
    // when the stream ends first.
    bool walkTo(int i, bool skipDeleted);
    KTRPoint streamPoint() const;

    unsigned char* data;
    uint64_t length;
    double filter;
    int bytesPerPoint;
    int version;
    bool ok = true;
    // Version-18 position: the record last reached.
    int currentIndex = -1;
    uint64_t readPosition = 0;  // just past the current record
    uint64_t code = 0;
    uint32_t attributeWord = 0;
};

inline bool KTRNodeParser::readRecord(const unsigned char* data, uint64_t length, uint64_t& position, uint64_t& c,
                                      uint32_t& word) {
    // Fast path, taken whenever 16 bytes remain: a delta of up to 8 bytes is
    // decoded from one unaligned little-endian load without a branch per byte.
    if (length - position >= 16) {
        uint64_t bytes;
        std::memcpy(&bytes, data + position, 8);
        uint64_t stops = ~bytes & 0x8080808080808080ull;
        if (stops) {
            const int size = (__builtin_ctzll(stops) >> 3) + 1;
            uint64_t x = bytes & (size == 8 ? ~0ull : (1ull << (8 * size)) - 1) & 0x7f7f7f7f7f7f7f7full;
            x = (x & 0x007f007f007f007full) | ((x & 0x7f007f007f007f00ull) >> 1);
            x = (x & 0x00003fff00003fffull) | ((x & 0x3fff00003fff0000ull) >> 2);
            x = (x & 0x000000000fffffffull) | ((x & 0x0fffffff00000000ull) >> 4);
            uint32_t attributes;
            std::memcpy(&attributes, data + position + size, 4);
            word = attributes & 0xFFFFFFu;
            position += uint64_t(size) + 3;
            c += x;
            return true;
        }
    }
    uint64_t delta = 0;
    for (int k = 0;; ++k) {
        // 9 groups of 7 bits hold every 63-bit code; a tenth byte is malformed.
        if (k == 9 || position >= length) return false;
        unsigned char byte = data[position++];
        delta |= uint64_t(byte & 127) << (7 * k);
        if (!(byte & 128)) break;
    }
    if (length - position < 3) return false;
    word = uint32_t(data[position]) | uint32_t(data[position + 1]) << 8 | uint32_t(data[position + 2]) << 16;
    position += 3;
    c += delta;
    return true;
}

template <int N, class Visitor>
int KTRNodeParser::decodeFixed(int count, Visitor& visit) {
    constexpr int record = 3 * N + 5;
    uint64_t fit = length / record;
    if (uint64_t(count) > fit) {
        ok = false;
        count = int(fit);
    }
    const unsigned char* p = data;
    for (int i = 0; i < count; ++i, p += record) {
        const float x = float(bigEndian<N>(p)), y = float(bigEndian<N>(p + N)), z = float(bigEndian<N>(p + 2 * N));
        visit(i, double(x * 0.0001f), double(y * 0.0001f), double(z * 0.0001f), p + 3 * N);
    }
    return count;
}

template <class Visitor>
int KTRNodeParser::decodeStream(int count, bool skipDeleted, Visitor& visit) {
    const unsigned char* const bytes = data;
    const uint64_t size = length;
    const double cell = filter;
    uint64_t position = 0, c = 0;
    uint32_t word = 0;
    int visited = 0;
    unsigned char attributes[5];
    while (visited < count) {
        if (!readRecord(bytes, size, position, c, word)) {
            ok = false;
            break;
        }
        if (skipDeleted && (word & 1)) continue;
        decodeAttributes(word, attributes);
        visit(visited, cellIndex(c, 0) * cell, cellIndex(c, 1) * cell, cellIndex(c, 2) * cell, attributes);
        ++visited;
    }
    return visited;
}

template <class Visitor>
int KTRNodeParser::decode(int count, bool skipDeleted, Visitor&& visit) {
    if (count <= 0) return 0;
    if (version == 18) return decodeStream(count, skipDeleted, visit);
    switch (bytesPerPoint) {
    case 11: return decodeFixed<2>(count, visit);
    case 14: return decodeFixed<3>(count, visit);
    case 17: return decodeFixed<4>(count, visit);
    default: ok = false; return 0;
    }
}
