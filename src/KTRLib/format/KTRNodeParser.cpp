/*
 * Gives random access to one node's point records and edits them in place. Version 17 records are
 * found by multiplying the index by the record size. Version 18 is walked forward from a saved
 * stream position, so ascending indexes cost one record each and a backward index rereads from the
 * start. fixedRecord and walkTo clear good() when a point is not inside the data.
 */
#include "format/KTRNodeParser.h"

#include <cstring>

KTRNodeParser::KTRNodeParser(unsigned char* data, uint64_t length, double filter, int bytesPerPoint, int version)
    : data(data), length(data ? length : 0), filter(filter), bytesPerPoint(bytesPerPoint), version(version) {}

uint32_t KTRNodeParser::encodeAttributes(const unsigned char a[5]) {
    // This is the inverse of decodeAttributes: blue keeps its top 4 bits; red, green and intensity
    // keep their top 5; class keeps its low 4. Bit 0, the deleted flag, stays clear.
    return uint32_t(a[KTRPoint::BLUE] >> 4) << 1 | uint32_t(a[KTRPoint::GREEN] >> 3) << 5 |
           uint32_t(a[KTRPoint::RED] >> 3) << 10 | uint32_t(a[KTRPoint::INTENSITY] >> 3) << 15 |
           uint32_t(a[KTRPoint::CLASS] & 15) << 20;
}

const unsigned char* KTRNodeParser::fixedRecord(int i) {
    const bool known = bytesPerPoint == 11 || bytesPerPoint == 14 || bytesPerPoint == 17;
    if (!known || i < 0 || uint64_t(i) >= length / uint64_t(bytesPerPoint)) {
        ok = false;
        return nullptr;
    }
    return data + uint64_t(i) * uint64_t(bytesPerPoint);
}

KTRPoint KTRNodeParser::fixedPoint(int i) {
    KTRPoint p;
    const unsigned char* record = fixedRecord(i);
    if (record == nullptr) return p;
    const int n = (bytesPerPoint - 5) / 3;
    double* axes[3] = {&p.x, &p.y, &p.z};
    for (int axis = 0; axis < 3; ++axis) {
        uint32_t value = 0;
        // Each axis is read big-endian; for example, with n = 2 the bytes 0x01 0x00 give 256,
        // which decodes to about 0.0256.
        for (int b = 0; b < n; ++b) value = value << 8 | record[axis * n + b];
        *axes[axis] = double(float(value) * 0.0001f);
    }
    std::memcpy(p.attributes, record + 3 * n, 5);
    return p;
}

KTRPoint KTRNodeParser::streamPoint() const {
    KTRPoint p;
    p.x = cellIndex(code, 0) * filter;
    p.y = cellIndex(code, 1) * filter;
    p.z = cellIndex(code, 2) * filter;
    decodeAttributes(attributeWord, p.attributes);
    return p;
}

KTRPoint KTRNodeParser::getPoint(int i, bool skipDeleted) {
    if (version != 18) return fixedPoint(i);
    if (!walkTo(i, skipDeleted)) return KTRPoint();
    return streamPoint();
}

bool KTRNodeParser::seek(int i, bool skipDeleted) {
    if (version != 18)
        fixedRecord(i);
    else
        walkTo(i, skipDeleted);
    return ok;
}

bool KTRNodeParser::readAttributes(int i, bool skipDeleted, unsigned char out[5]) {
    if (version != 18) {
        const unsigned char* record = fixedRecord(i);
        if (record == nullptr) return false;
        std::memcpy(out, record + bytesPerPoint - 5, 5);
        return ok;
    }
    if (!walkTo(i, skipDeleted)) return false;
    decodeAttributes(attributeWord, out);
    return ok;
}

bool KTRNodeParser::walkTo(int i, bool skipDeleted) {
    if (i < 0) {
        ok = false;
        return false;
    }
    // Going back resets to before the first record, because the stream's deltas can only be summed
    // forward.
    if (currentIndex > i) {
        currentIndex = -1;
        code = 0;
        readPosition = 0;
    }
    while (currentIndex != i) {
        // readRecord works on copies, so a failed read leaves the saved position at the last good
        // record.
        uint64_t position = readPosition, c = code;
        uint32_t word = 0;
        if (!readRecord(data, length, position, c, word)) {
            ok = false;
            return false;
        }
        readPosition = position;
        code = c;
        attributeWord = word;
        // With skipDeleted, deleted records are still read, because their deltas move the code,
        // but they are not counted.
        if (!(word & 1) || !skipDeleted) ++currentIndex;
    }
    return true;
}

void KTRNodeParser::setPoint(bool deleted) {
    if (version != 18 || currentIndex < 0) return;
    // readPosition is just past the current record, so that record's 3-byte attribute word starts
    // at readPosition - 3, and its low byte holds the deleted bit.
    unsigned char& low = data[readPosition - 3];
    low = static_cast<unsigned char>(deleted ? (low | 1) : (low & ~1));
    attributeWord = (attributeWord & ~1u) | (deleted ? 1u : 0u);
}

bool KTRNodeParser::isPointSet() const { return version == 18 && currentIndex >= 0 && (attributeWord & 1); }

void KTRNodeParser::paintPoint(const unsigned char attributes[5], int i) {
    if (version != 18) {
        if (bytesPerPoint < 5 || i < 0 || uint64_t(i) >= length / uint64_t(bytesPerPoint)) {
            ok = false;
            return;
        }
        // The attribute bytes are the last five of record i, which ends at (i + 1) *
        // bytesPerPoint.
        std::memcpy(data + (uint64_t(i) + 1) * uint64_t(bytesPerPoint) - 5, attributes, 5);
        return;
    }
    if (currentIndex < 0) return;
    attributeWord = encodeAttributes(attributes);
    for (int b = 0; b < 3; ++b) data[readPosition - 3 + b] = static_cast<unsigned char>(attributeWord >> (8 * b));
}
