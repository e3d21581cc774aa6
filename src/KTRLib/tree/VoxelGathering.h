#pragma once
// The shared state of one voxel gathering: the grid, the cells gathered so
// far and the jobs still out.
//
// Node jobs run in parallel on the point nodes' processing pool. Each job
// decodes and sorts its own node's points into cells without any lock, then
// appends them to the key-range shards they fall in, taking each shard's
// mutex once per node; so the lock is held only for a copy and never while
// a point is decoded or looked up. finish sorts the shards in parallel and
// hands the cells to the caller's ordered map in key order, which inserts
// each at the end.
//
// Jobs are counted by their own group, not by the pool, so that the
// gathering never waits for unrelated work queued on the same pool.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/JobGroup.h"
#include "tree/KTRInterface.h"

class ThreadPool;

class VoxelGathering {
public:
    struct Grid {
        double voxelSize;
        double scale;
        long long cells[3];   // nx, ny, nz: each at least 1
        double origin[3];     // the scaled bounding-box minimum
    };
    // One decoded point: its cell key and R, G, B, intensity.
    struct Entry {
        long long key;
        unsigned char colour[4];
    };

    VoxelGathering(const Grid& grid, ThreadPool& pool, std::atomic<int>* progress);
    VoxelGathering(const VoxelGathering&) = delete;
    VoxelGathering& operator=(const VoxelGathering&) = delete;

    // Key of the cell holding the point at (box minimum + position) per axis.
    long long cellKey(const double minimum[3], double x, double y, double z) const {
        return (cellIndex(2, minimum[2], z) * grid.cells[1] + cellIndex(1, minimum[1], y)) * grid.cells[0] +
               cellIndex(0, minimum[0], x);
    }
    // Adds one node's points; sorts entries in place.
    void addPoints(std::vector<Entry>& entries);
    // One more node visited.
    void nodeDone() { progress->fetch_add(1); }

    // Runs job on the pool, as one of this gathering's jobs.
    void queue(std::function<void()> job) { jobs.queue(std::move(job)); }
    // Waits for every job, then adds every gathered cell to out. Throws
    // std::bad_alloc when a job ran out of memory and std::runtime_error
    // when one was dropped: the cells would be incomplete.
    void finish(KTRInterface::VoxelMap* out);

private:
    struct Shard {
        std::mutex mutex;
        std::vector<KTRInterface::Voxel> cells;  // guarded by mutex until finish
    };

    long long cellIndex(int axis, double minimum, double position) const {
        const double c = ((minimum + position) * grid.scale - grid.origin[axis]) / grid.voxelSize;
        // Truncation toward zero, clamped per axis; NaN (a hostile stream) goes to 0.
        const long long last = grid.cells[axis] - 1;
        if (!(c > 0.0)) return 0;
        if (c >= double(last)) return last;
        const long long index = static_cast<long long>(c);
        return index < last ? index : last;
    }
    size_t shardOf(long long key) const { return size_t(key / shardWidth); }
    // Sorts one shard's cells by key and merges cells of equal key.
    static void compact(std::vector<KTRInterface::Voxel>& cells);

    const Grid grid;
    std::atomic<int>* const progress;
    long long shardWidth = 1;
    std::vector<std::unique_ptr<Shard>> shards;
    // Last: destroyed first, waiting for the jobs that use the shards.
    JobGroup jobs;
};
