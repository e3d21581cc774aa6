#include "core/JournalFormat.h"

#include <algorithm>
#include <cstring>

namespace JournalFormat {

// Word-wise multiply-and-fold over four lanes (then the tail bytes): only a
// torn, damaged or foreign journal has to be told from a whole one, and four
// independent lanes keep the digests of old and new bytes far below the
// cost of writing them.
uint64_t checksum(const char* bytes, size_t size, uint64_t seed) {
    constexpr uint64_t PRIME = 1099511628211ull;
    const auto step = [](uint64_t lane, const char* at) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        lane = (lane ^ word) * PRIME;
        return lane ^ (lane >> 29);
    };
    // Four named lanes, not an array: kept in registers at every level of
    // optimisation, so the four chains run side by side.
    uint64_t lane0 = seed, lane1 = seed ^ 0x9E3779B97F4A7C15ull, lane2 = seed ^ 0xC2B2AE3D27D4EB4Full,
             lane3 = seed ^ 0x165667B19E3779F9ull;
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        lane0 = step(lane0, bytes + i);
        lane1 = step(lane1, bytes + i + 8);
        lane2 = step(lane2, bytes + i + 16);
        lane3 = step(lane3, bytes + i + 24);
    }
    const uint64_t lane[4] = {lane0, lane1, lane2, lane3};
    uint64_t hash = seed ^ uint64_t(size);
    for (uint64_t value : lane) {
        hash = (hash ^ value) * PRIME;
        hash ^= hash >> 29;
    }
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * PRIME;
        hash ^= hash >> 29;
    }
    for (; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * PRIME;
    return hash ^ (hash >> 32);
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
