#pragma once
// Occupancy grid that decides which candidate points an inner node takes:
// one point per cell of the node's spacing. Small grids (the normal case,
// about 76 cells a side) are a bit set; larger ones a hash set of the taken
// cell indices. A grid belongs to one compile job and is dropped after use.

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

class KTRPoint;

class KTRSparseGrid {
public:
    static constexpr int64_t DENSE_LIMIT = 421875000;  // 750^3 cells

    KTRSparseGrid(double maxX, double maxY, double maxZ, double minX, double minY, double minZ, double cell);
    virtual ~KTRSparseGrid() = default;
    // A copy is an empty grid: occupancy belongs to one pass.
    KTRSparseGrid(const KTRSparseGrid&);
    KTRSparseGrid& operator=(const KTRSparseGrid&) = delete;

    // True when the point's cell was free (it is taken now); false when it
    // was taken or lies outside the grid.
    bool addPoint(const KTRPoint& p) { return takeCell(cellKey(p)); }
    // addPoint in two steps, so that a caller looking at many points in a
    // random order can compute their cells in one pass in memory order:
    // the flag index of p's cell, or -1 when p lies outside the grid ...
    int64_t cellKey(const KTRPoint& p) const;
    void cellKeys(const KTRPoint* points, size_t n, int64_t* keys) const;
    // Asks for the flag of a cell soon to be taken.
    void prefetchCell(int64_t key) const {
        if (dense && key >= 0) __builtin_prefetch(&denseSet[size_t(key >> 6)]);
    }
    // ... and the taking of that cell: true when it was free.
    bool takeCell(int64_t key) {
        if (key < 0) return false;
        if (!dense) return sparseSet->insert(key).second;
        const uint64_t bit = uint64_t(1) << (key & 63);
        uint64_t& word = denseSet[size_t(key >> 6)];
        if (word & bit) return false;
        word |= bit;
        return true;
    }
    bool isDense() const { return dense; }
    int64_t getCellCount() const { return cellCount; }

private:
    int64_t nx = 0, ny = 0, nz = 0;
    int64_t cellCount = 0;
    double cell = 1.0;
    double minimum[3] = {0, 0, 0};
    double maximum[3] = {0, 0, 0};
    std::unique_ptr<std::unordered_set<int64_t>> sparseSet;
    std::vector<uint64_t> denseSet;
    bool dense = true;
};
