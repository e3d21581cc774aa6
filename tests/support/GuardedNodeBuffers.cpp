/*
 * The constructor sizes three buffers for count plus room points, with 3 doubles, 5 attribute
 * bytes and 1 mark per point, and fills every byte past the count with 0xA5. guardsIntact checks
 * those same ranges. Example: count 10 and room 2 give 36 doubles, and the guard starts at index
 * 30 and spans 48 bytes.
 */
#include "support/GuardedNodeBuffers.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char GUARD = 0xA5;

bool guarded(const void* from, size_t bytes) {
    const auto* at = static_cast<const unsigned char*>(from);
    return std::all_of(at, at + bytes, [](unsigned char b) { return b == GUARD; });
}

}  // namespace

GuardedNodeBuffers::GuardedNodeBuffers(int count, int room)
    : points(count),
      xyzBuffer(size_t(count + room) * 3),
      attributeBuffer(size_t(count + room) * 5, GUARD),
      markBuffer(size_t(count + room), char(GUARD)) {
    // The doubles start as zeros, so the guard pattern is laid over their tail byte by byte.
    std::memset(xyzBuffer.data() + size_t(count) * 3, GUARD, size_t(room) * 3 * sizeof(double));
    std::fill(markBuffer.begin(), markBuffer.begin() + count, 0);
}

bool GuardedNodeBuffers::guardsIntact() const {
    // room is not stored; it is recovered as the mark buffer's size minus the count.
    const size_t room = markBuffer.size() - size_t(points);
    return guarded(xyzBuffer.data() + size_t(points) * 3, room * 3 * sizeof(double)) &&
           guarded(attributeBuffer.data() + size_t(points) * 5, room * 5) &&
           guarded(markBuffer.data() + points, room);
}
