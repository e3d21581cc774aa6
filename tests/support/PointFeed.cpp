/*
 * Builds a KTR file from in-memory points through createKTR, chunked addPoints and indexKTR. It
 * returns false as soon as createKTR or an addPoints call fails. The result of indexKTR is not
 * checked; the function only waits for ktrCache.
 */
#include "support/PointFeed.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "FerroxEngine.h"
#include "core/EnginePools.h"

bool buildFromPoints(const std::wstring& path, const double bounds[6], const std::vector<double>& xyz,
                     const std::vector<char>& attributes, int type, double cell) {
    const size_t count = xyz.size() / 3;
    if (!createKTR(path.c_str(), bounds, (long long)count, type, 0.0f)) return false;
    // For 25000 points this makes three calls, of 10000, 10000 and 5000 points.
    constexpr size_t chunk = 10000;
    for (size_t first = 0; first < count; first += chunk) {
        const int n = int(std::min(chunk, count - first));
        if (!addPoints(xyz.data() + 3 * first, attributes.data() + 5 * first, n)) return false;
    }
    testing::internal::CaptureStdout();
    indexKTR(0.0, cell, 0.0, 1.0);
    // The wait happens while output is captured, so anything the build job prints is discarded as
    // well.
    ktrCache.WaitAll();
    testing::internal::GetCapturedStdout();
    return true;
}
