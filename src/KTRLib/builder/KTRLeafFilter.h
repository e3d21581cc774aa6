#pragma once
// The filters that clean a leaf's points before its parent samples them:
// snapping to the compile's cell, then removing duplicates, then isolated
// points (noise). Each works on one leaf's list (at most 16383 points) on
// the thread of the compile job that reads the leaf; nothing is shared.

#include <vector>

#include "format/KTRPoint.h"

class KTRLeafFilter {
public:
    // Neighbours within the noise radius that a point needs to stay.
    static constexpr int NOISE_NEIGHBOURS = 26;

    // Every coordinate to the nearest multiple of cell (halves away from
    // zero; absolute, not relative to the leaf), then held inside the leaf's
    // box, so that a point never leaves the node that stores it.
    static void snap(std::vector<KTRPoint>& points, double cell, const double boxMin[3], const double boxMax[3]);
    // Sorts by x and keeps a point unless a kept point lies closer than
    // radius (squared distance below radius² rounded to single precision).
    static void removeDuplicates(std::vector<KTRPoint>& points, double radius);
    // Keeps a point when at least 26 other points lie within radius. Sorted
    // by x, only the window |dx| < radius needs to be searched.
    static void removeNoise(std::vector<KTRPoint>& points, double radius);
    // The three in order, each only when its parameter asks for it.
    static void apply(std::vector<KTRPoint>& points, double cell, double duplicateRadius, double noiseRadius,
                      const double boxMin[3], const double boxMax[3]);
};
