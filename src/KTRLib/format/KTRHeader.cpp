/*
 * Keeps a header's fields and its 124-byte little-endian image in step under one mutex. serialise
 * appends the fields in file order and parse reads them back from fixed offsets; the public
 * members take the guard and this private pair expects it already held. Setters raise the changed
 * flag, which headerChanged reports once and clears. The put/get helpers build and split integers
 * with shifts, so the byte order does not depend on the host, and doubles travel as their raw
 * 64-bit pattern.
 */
#include "format/KTRHeader.h"

#include <cmath>
#include <cstring>

KTRHeader::KTRHeader() { buffer.reserve(HEADER_LENGTH); }

void KTRHeader::writeHeader() {
    std::lock_guard<std::mutex> hold(guard);
    serialise();
}

void KTRHeader::serialise() {
    // clear keeps the reserved capacity. Every put appends, so without the clear each call would
    // grow the image past 124 bytes.
    buffer.clear();
    putInt(buffer, formatId);
    putInt(buffer, static_cast<uint32_t>(version));
    putInt(buffer, static_cast<uint32_t>(nodeCount));
    putLong(buffer, static_cast<uint64_t>(pointCount));
    for (double b : bounds) putDouble(buffer, b);
    putLong(buffer, unusedWords[0]);
    putLong(buffer, unusedWords[1]);
    putLong(buffer, reserved);
    putLong(buffer, static_cast<uint64_t>(spacing));
    putDouble(buffer, quantum);
    putDouble(buffer, unusedFloats[0]);
    putDouble(buffer, unusedFloats[1]);
}

void KTRHeader::getHeaderData(char* out) {
    std::lock_guard<std::mutex> hold(guard);
    serialise();
    std::memcpy(out, buffer.data(), headerLength);
}

void KTRHeader::setHeaderData(const char* in) {
    std::lock_guard<std::mutex> hold(guard);
    // The buffer is sized to the full length before the copy, so parse reads only bytes taken from
    // in. The changed flag is left as it was.
    buffer.resize(headerLength);
    std::memcpy(buffer.data(), in, headerLength);
    parse();
}

void KTRHeader::readHeader() {
    std::lock_guard<std::mutex> hold(guard);
    parse();
}

void KTRHeader::parse() {
    // A buffer that was never filled, as when readHeader runs first, is padded with zeros. Every
    // offset parse reads then exists, and the fields read as zero.
    if (buffer.size() < static_cast<size_t>(HEADER_LENGTH)) buffer.resize(HEADER_LENGTH, 0);
    const unsigned char* b = buffer.data();
    // The offsets follow serialise's order: 4-byte words at 0, 4 and 8, the point count at 12, the
    // six bounds from 20, then 8-byte fields every 8 bytes from 68, the last ending at byte 124.
    formatId = getInt(b, 0);
    version = static_cast<int32_t>(getInt(b, 4));
    nodeCount = static_cast<int32_t>(getInt(b, 8));
    pointCount = static_cast<int64_t>(getLong(b, 12));
    for (int i = 0; i < 6; ++i) bounds[i] = getDouble(b, 20 + 8 * i);
    unusedWords[0] = getLong(b, 68);
    unusedWords[1] = getLong(b, 76);
    reserved = getLong(b, 84);
    spacing = static_cast<int64_t>(getLong(b, 92));
    quantum = getDouble(b, 100);
    unusedFloats[0] = getDouble(b, 108);
    unusedFloats[1] = getDouble(b, 116);
}

bool KTRHeader::isValid() const {
    std::lock_guard<std::mutex> hold(guard);
    if (nodeCount < 1 || pointCount < 1) return false;
    // Any other version would be read with a layout it was not written in.
    if (version != VERSION_FIXED_POINT && version != VERSION_MORTON && version != VERSION_VOXEL_MODEL)
        return false;
    // Child boxes are halved from these bounds; a NaN or infinite bound would
    // give every node a meaningless box.
    for (int axis = 0; axis < 3; ++axis) {
        double lo = bounds[axis], hi = bounds[axis + 3];
        if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return false;
    }
    return headerLength == static_cast<uint32_t>(HEADER_LENGTH);
}

bool KTRHeader::headerChanged() {
    std::lock_guard<std::mutex> hold(guard);
    // The flag is read and cleared under one lock, so a setter running at the same time is either
    // reported now or raises the flag again for the next call.
    bool was = changed;
    changed = false;
    return was;
}

void KTRHeader::getBounds(double out[6]) const {
    std::lock_guard<std::mutex> hold(guard);
    std::memcpy(out, bounds, sizeof bounds);
}

void KTRHeader::setFormatId(uint32_t v) { store(formatId, v); }
void KTRHeader::setVersion(int32_t v) { store(version, v); }
void KTRHeader::setNodeCount(int32_t v) { store(nodeCount, v); }
void KTRHeader::setPointCount(int64_t v) { store(pointCount, v); }
void KTRHeader::setBounds(const double b[6]) {
    std::lock_guard<std::mutex> hold(guard);
    std::memcpy(bounds, b, sizeof bounds);
    changed = true;
}
// i & 1 folds any index onto the two slots, so index 2 writes slot 0 and index 3 writes slot 1.
void KTRHeader::setUnusedWord(int i, uint64_t v) { store(unusedWords[i & 1], v); }
void KTRHeader::setReserved(uint64_t v) { store(reserved, v); }
void KTRHeader::setSpacing(int64_t v) { store(spacing, v); }
void KTRHeader::setQuantum(double v) { store(quantum, v); }

namespace {
template <class T>
void putLittleEndian(std::vector<unsigned char>& bytes, T value) {
    // Shifting the value itself takes its bytes least significant first, whatever the host's byte
    // order.
    for (size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
template <class T>
T getLittleEndian(const unsigned char* bytes) {
    T value = 0;
    // Each byte is cast to T before the shift, so for uint64_t a shift of 32 or more is done in 64
    // bits, not in int.
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[i]) << (8 * i);
    return value;
}
}  // namespace

void KTRHeader::putInt(std::vector<unsigned char>& bytes, uint32_t value) { putLittleEndian(bytes, value); }
void KTRHeader::putLong(std::vector<unsigned char>& bytes, uint64_t value) { putLittleEndian(bytes, value); }
void KTRHeader::putShort(std::vector<unsigned char>& bytes, uint16_t value) { putLittleEndian(bytes, value); }
void KTRHeader::putDouble(std::vector<unsigned char>& bytes, double value) {
    uint64_t raw;
    std::memcpy(&raw, &value, sizeof raw);
    putLittleEndian(bytes, raw);
}

uint32_t KTRHeader::getInt(const unsigned char* bytes, uint64_t offset) {
    return getLittleEndian<uint32_t>(bytes + offset);
}
uint64_t KTRHeader::getLong(const unsigned char* bytes, uint64_t offset) {
    return getLittleEndian<uint64_t>(bytes + offset);
}
uint16_t KTRHeader::getShort(const unsigned char* bytes, uint64_t offset) {
    return getLittleEndian<uint16_t>(bytes + offset);
}
double KTRHeader::getDouble(const unsigned char* bytes, uint64_t offset) {
    uint64_t raw = getLong(bytes, offset);
    double value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

// The flag is ignored. These forward to the raw-pointer readers and do not check the offset
// against the vector's size.
uint32_t KTRHeader::getInt(const std::vector<unsigned char>& bytes, int offset, bool) {
    return getInt(bytes.data(), static_cast<uint64_t>(offset));
}
uint64_t KTRHeader::getLong(const std::vector<unsigned char>& bytes, int offset, bool) {
    return getLong(bytes.data(), static_cast<uint64_t>(offset));
}
uint16_t KTRHeader::getShort(const std::vector<unsigned char>& bytes, int offset, bool) {
    return getShort(bytes.data(), static_cast<uint64_t>(offset));
}
double KTRHeader::getDouble(const std::vector<unsigned char>& bytes, int offset, bool) {
    return getDouble(bytes.data(), static_cast<uint64_t>(offset));
}
