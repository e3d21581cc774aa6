#include "builder/KTRLeafFilter.h"

#include <algorithm>
#include <cmath>

namespace {

// Both filters need the points in x order; after the duplicate filter they
// are in it already and need no second sort.
void sortByX(std::vector<KTRPoint>& points) {
    auto byX = [](const KTRPoint& a, const KTRPoint& b) { return a.x < b.x; };
    if (!std::is_sorted(points.begin(), points.end(), byX)) std::sort(points.begin(), points.end(), byX);
}

// std::round (halves away from zero) without the library call, which the
// baseline instruction set cannot inline: below 2^52 the truncated value
// and the remainder are exact; from there on every double is whole. The
// magnitude is rounded and the sign put back, so that -0.3 gives -0.0 as
// std::round does, and no branch depends on the fraction: on scanned
// coordinates it is random, and a mispredicted branch per axis cost more
// than the library call.
double roundHalfAway(double v) {
    const double magnitude = std::fabs(v);
    if (!(magnitude < 4503599627370496.0)) return v;  // 2^52, also NaN
    const double whole = double(int64_t(magnitude));
    return std::copysign(whole + (magnitude - whole >= 0.5 ? 1.0 : 0.0), v);
}

double squaredDistance(const KTRPoint& a, const KTRPoint& b) {
    double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

void KTRLeafFilter::snap(std::vector<KTRPoint>& points, double cell, const double boxMin[3], const double boxMax[3]) {
    if (!(cell > 0.0)) return;
    for (KTRPoint& p : points) {
        double* v[3] = {&p.x, &p.y, &p.z};
        for (int a = 0; a < 3; ++a) {
            double s = roundHalfAway(*v[a] / cell) * cell;
            *v[a] = std::min(std::max(s, boxMin[a]), boxMax[a]);
        }
    }
}

void KTRLeafFilter::removeDuplicates(std::vector<KTRPoint>& points, double radius) {
    if (!(radius > 0.0)) return;
    sortByX(points);
    const double limit = double(float(radius * radius));
    size_t kept = 0;  // points[0, kept) are the kept points, in x order
    for (size_t i = 0; i < points.size(); ++i) {
        bool duplicate = false;
        for (size_t k = kept; k-- > 0;) {
            if (points[i].x - points[k].x > radius) break;
            if (squaredDistance(points[i], points[k]) < limit) {
                duplicate = true;
                break;
            }
        }
        if (!duplicate) points[kept++] = points[i];
    }
    points.resize(kept);
}

void KTRLeafFilter::removeNoise(std::vector<KTRPoint>& points, double radius) {
    if (!(radius > 0.0)) return;
    sortByX(points);
    const double limit = double(float(radius * radius));
    const size_t n = points.size();
    std::vector<char> keep(n, 0);
    for (size_t i = 0; i < n; ++i) {
        int found = 0;
        // Outwards from i in both directions; once dx² alone reaches the
        // limit no further point in that direction can be a neighbour.
        for (size_t j = i + 1; j < n && found < NOISE_NEIGHBOURS; ++j) {
            double dx = points[j].x - points[i].x;
            if (dx * dx >= limit) break;
            if (squaredDistance(points[i], points[j]) < limit) ++found;
        }
        for (size_t j = i; j-- > 0 && found < NOISE_NEIGHBOURS;) {
            double dx = points[i].x - points[j].x;
            if (dx * dx >= limit) break;
            if (squaredDistance(points[i], points[j]) < limit) ++found;
        }
        keep[i] = found >= NOISE_NEIGHBOURS;
    }
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i)
        if (keep[i]) points[kept++] = points[i];
    points.resize(kept);
}

void KTRLeafFilter::apply(std::vector<KTRPoint>& points, double cell, double duplicateRadius, double noiseRadius,
                          const double boxMin[3], const double boxMax[3]) {
    snap(points, cell, boxMin, boxMax);
    removeDuplicates(points, duplicateRadius);
    removeNoise(points, noiseRadius);
}
