#include "core/JournalFormat.h"

#include <algorithm>
#include <cstring>

namespace JournalFormat {

namespace {
constexpr uint64_t PRIME = 1099511628211ull;

uint64_t fold(uint64_t value, uint64_t word) {
    value = (value ^ word) * PRIME;
    return value ^ (value >> 29);
}

uint64_t wordAt(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}
}  // namespace

// Word-wise multiply-and-fold over four lanes (then the tail bytes): only a
// torn, damaged or foreign journal has to be told from a whole one, and four
// independent lanes keep the digests of old and new bytes far below the
// cost of writing them. Four named lanes, not an array: kept in registers
// at every level of optimisation, so the four chains run side by side.
PieceChecksum::PieceChecksum(uint64_t seed)
    : seed(seed),
      lane0(seed),
      lane1(seed ^ 0x9E3779B97F4A7C15ull),
      lane2(seed ^ 0xC2B2AE3D27D4EB4Full),
      lane3(seed ^ 0x165667B19E3779F9ull) {}

void PieceChecksum::add(const char* bytes, size_t size) {
    uint64_t a = lane0, b = lane1, c = lane2, d = lane3;
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        a = fold(a, wordAt(bytes + i));
        b = fold(b, wordAt(bytes + i + 8));
        c = fold(c, wordAt(bytes + i + 16));
        d = fold(d, wordAt(bytes + i + 24));
    }
    lane0 = a, lane1 = b, lane2 = c, lane3 = d;
    total += size;
    tail = bytes + i;
    tailSize = size - i;
}

uint64_t PieceChecksum::value() const {
    uint64_t hash = seed ^ total;
    for (uint64_t lane : {lane0, lane1, lane2, lane3}) hash = fold(hash, lane);
    size_t i = 0;
    for (; i + 8 <= tailSize; i += 8) hash = fold(hash, wordAt(tail + i));
    for (; i < tailSize; ++i) hash = (hash ^ static_cast<unsigned char>(tail[i])) * PRIME;
    return hash ^ (hash >> 32);
}

uint64_t checksum(const char* bytes, size_t size, uint64_t seed) {
    PieceChecksum sum(seed);
    sum.add(bytes, size);
    return sum.value();
}

void putLittle(char* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = char((value >> (8 * i)) & 0xFF);
}

uint64_t getLittle(const char* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

uint64_t alignUp(uint64_t at) { return (at + PAGE - 1) / PAGE * PAGE; }

uint64_t pagesOf(uint64_t offset, uint64_t length) { return (offset + length - 1) / PAGE - offset / PAGE + 1; }

uint64_t entrySize(uint64_t offset, uint64_t length) { return ENTRY_HEAD + 8 * pagesOf(offset, length) + length; }

void pagePart(uint64_t offset, uint64_t length, uint64_t page, uint64_t& from, uint64_t& to) {
    const uint64_t first = (offset / PAGE + page) * PAGE;
    from = page == 0 ? 0 : first - offset;
    to = std::min<uint64_t>(length, first + PAGE - offset);
}

bool allZero(const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace JournalFormat
