/*
 * Computes the sized request bound as a fixed part plus bytes at a floor rate; a test may replace
 * both process-wide through relaxed atomics.
 */
#include "net/RequestLimits.h"

#include <atomic>
#include <climits>

namespace {
// 0: the defaults. Set together by tests, read by any request.
std::atomic<long long> floorOverride{0};
std::atomic<int> fixedOverride{0};
}  // namespace

int RequestLimits::boundSeconds(long long bytes) {
    const long long floor = floorOverride.load(std::memory_order_relaxed);
    const int fixed = fixedOverride.load(std::memory_order_relaxed);
    const long long rate = floor > 0 ? floor : FLOOR_BYTES_PER_SECOND;
    // An override floor also brings its fixed part, which may be 0. Bytes round up: 100000 bytes
    // at 65536 B/s gives 2 s, plus 10, so 12.
    const long long seconds = (floor > 0 ? fixed : FIXED_SECONDS) + (bytes > 0 ? (bytes + rate - 1) / rate : 0);
    // 0 would mean no deadline at all.
    if (seconds < 1) return 1;
    // Capped at INT_MAX / 1000 so that the bound in milliseconds still fits an int.
    return seconds > INT_MAX / 1000 ? INT_MAX / 1000 : static_cast<int>(seconds);
}

void RequestLimits::setBoundForTesting(long long floorBytesPerSecond, int fixedSeconds) {
    floorOverride.store(floorBytesPerSecond, std::memory_order_relaxed);
    fixedOverride.store(fixedSeconds < 0 ? 0 : fixedSeconds, std::memory_order_relaxed);
}
