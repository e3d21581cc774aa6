// Distance classification and surface analysis: classes from the distance
// to a host's mesh, the points near a triangle, how much of a surface they
// cover and how far they lie from it. Distances of the triangle calls are
// in thousandths of the coordinate unit.
//
// Threads: every call runs on a host thread. classifyPointsByDistance and
// selectPointsByTriangle take the locks themselves (see
// DistanceClassification and TriangleSelection); testSurface and
// calculateErrors take none and call the ones that do, one at a time.

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include <glm/glm.hpp>

#include "FerroxEngine.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "edit/DistanceClassification.h"
#include "edit/TriangleSelection.h"

namespace {

constexpr long long ERROR_BATCH = 1000000;  // selected points read at a time

int saturatingAdd(int a, long long b) { return static_cast<int>(std::clamp<long long>(a + b, INT_MIN, INT_MAX)); }

// Counts kept 64-bit across a surface's triangles.
void selectNear(const double* triangle, long long* counts, double thickness, double cell) {
    TriangleSelection::select(triangle, counts, thickness * 0.001, cell / 1000.0);
}

// Distances in thousandths of the selected points (world coordinates) from
// the plane through t0 with unit normal m, batch by batch.
template <typename Fn>
void forEachDistance(long long count, const glm::dvec3& t0, const glm::dvec3& m, std::vector<double>& xyz,
                     std::vector<char>& attributes, Fn&& fn) {
    for (long long start = 0; start < count; start += ERROR_BATCH) {
        const long long n = std::min(ERROR_BATCH, count - start);
        getSelectedPoints(xyz.data(), attributes.data(), start, n);
        for (long long i = 0; i < n; ++i) {
            const glm::dvec3 p(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
            fn(std::fabs(glm::dot(t0 - p, m)) * 1000.0);
        }
    }
}

// The error report's starting values, which also stand for "no point near".
void reportNoPointNear(double* out) {
    out[0] = 9999999999.0;
    out[1] = out[2] = out[3] = 0.0;
}

}  // namespace

extern "C" {

FERROX_API void classifyPointsByDistance(const double* triangles, int triangleCount, const double matrix[16],
                                         double maxDistance) {
    if (ForkedChild::refuses()) return;
    try {
        DistanceClassification::classify(triangles, triangleCount, matrix, maxDistance);
    } catch (...) {
        printFailure("classifyPointsByDistance");
    }
}

FERROX_API void abortPointsByDistance(void) {
    if (ForkedChild::refuses()) return;
    try {
        DistanceClassification::abort();
    } catch (...) {
        printFailure("abortPointsByDistance");
    }
}

FERROX_API void selectPointsByTriangle(const double triangle[9], int counts[2], double thickness, double cell) {
    if (ForkedChild::refuses()) return;
    try {
        long long added[2] = {0, 0};
        selectNear(triangle, counts != nullptr ? added : nullptr, thickness, cell);
        if (counts == nullptr) return;
        counts[0] = saturatingAdd(counts[0], added[0]);
        counts[1] = saturatingAdd(counts[1], added[1]);
    } catch (...) {
        printFailure("selectPointsByTriangle");
    }
}

}  // extern "C"

FERROX_API double testSurface(double* triangles, int triangleCount, double thickness, double cell) {
    if (ForkedChild::refuses()) return 0;
    if (triangles == nullptr || triangleCount < 1) return 0.0;
    try {
        long long counts[2] = {0, 0};
        for (int t = 0; t < triangleCount; ++t) selectNear(triangles + 9 * size_t(t), counts, thickness, cell);
        if (counts[0] == 0) return 0.0;
        return 1.0 - double(counts[1]) / double(counts[0]);
    } catch (...) {
        printFailure("testSurface");
        return 0.0;
    }
}

FERROX_API void calculateErrors(double* triangles, int triangleCount, double thickness, double* out) {
    if (ForkedChild::refuses()) return;
    if (out == nullptr) return;
    reportNoPointNear(out);
    if (triangles == nullptr || triangleCount < 1) return;
    try {
        std::vector<double> xyz;
        std::vector<char> attributes;
        long long total = 0;
        for (int t = 0; t < triangleCount; ++t) {
            const double* v = triangles + 9 * size_t(t);
            clearSelectedPoints();
            selectNear(v, nullptr, thickness, 0.0);
            const long long k = getSelectedPointsCount();
            if (k <= 0) continue;
            const size_t batch = size_t(std::min(k, ERROR_BATCH));
            if (xyz.size() < 3 * batch) {
                xyz.resize(3 * batch);
                attributes.resize(5 * batch);
            }
            const glm::dvec3 t0(v[0], v[1], v[2]), t1(v[3], v[4], v[5]), t2(v[6], v[7], v[8]);
            const glm::dvec3 m = glm::normalize(glm::cross(t1 - t0, t2 - t0));
            double sum = 0.0;
            forEachDistance(k, t0, m, xyz, attributes, [&](double e) {
                sum += e;
                out[2] += e;
                out[0] = std::min(out[0], e);
                out[1] = std::max(out[1], e);
            });
            const double mean = sum / double(k);
            double variance = 0.0;
            forEachDistance(k, t0, m, xyz, attributes, [&](double e) { variance += (e - mean) * (e - mean); });
            out[3] += std::sqrt(variance / double(k));
            total += k;
        }
        if (total >= 1) {
            out[2] /= double(total);
            out[3] /= double(triangleCount);
        }
    } catch (...) {
        printFailure("calculateErrors");
        // No half-summed figures: the report reads as if no point were near.
        reportNoPointNear(out);
    }
}
