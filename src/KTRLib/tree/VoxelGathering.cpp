/*
 * Gathers decoded points into voxel cells that sum colour, intensity and count per key, spread
 * over key-range shards so node jobs can add in parallel. Each job calls addPoints, which merges
 * its own points by key and then appends whole runs to shards under each shard's mutex. finish
 * waits for those jobs, compacts the shards in parallel and reads them in index order, so keys
 * reach the caller's map in ascending order.
 */
#include "tree/VoxelGathering.h"

#include <algorithm>

namespace {

// Enough key ranges that a cloud whose points crowd into a few z slabs still
// spreads over many locks and many sorting jobs.
constexpr long long SHARDS = 4096;

// Compares z, then y, then x, which matches the order of the key (z*ny + y)*nx + x, so a sorted
// shard is also in key order.
bool keyOrder(const KTRInterface::Voxel& a, const KTRInterface::Voxel& b) {
    if (a.z != b.z) return a.z < b.z;
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
}

}  // namespace

VoxelGathering::VoxelGathering(const Grid& grid, ThreadPool& pool, std::atomic<int>* progress)
    : grid(grid), progress(progress), jobs(pool) {
    const long long cells = grid.cells[0] * grid.cells[1] * grid.cells[2];
    // The +1 keeps the width at least 1 and the shard count near SHARDS: 10000 cells give a width
    // of 10000/4096+1 = 3 and 10000/3+1 = 3334 shards, so the last key, 9999, lands in shard 3333.
    shardWidth = cells / SHARDS + 1;
    shards.resize(size_t(cells / shardWidth + 1));
    for (auto& shard : shards) shard = std::make_unique<Shard>();
}

void VoxelGathering::addPoints(std::vector<Entry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    const long long nx = grid.cells[0], nxy = grid.cells[0] * grid.cells[1];
    std::vector<KTRInterface::Voxel> cells;
    std::vector<long long> keys;
    for (size_t i = 0; i < entries.size();) {
        const long long key = entries[i].key;
        // Turns the key back into coordinates: with nx = 4 and ny = 3, key 17 gives x = 17%4 = 1,
        // y = (17%12)/4 = 1 and z = 17/12 = 1.
        KTRInterface::Voxel cell{key % nx, (key % nxy) / nx, key / nxy, 0, 0, 0, 0, 0};
        for (; i < entries.size() && entries[i].key == key; ++i) {
            cell.red += entries[i].colour[0];
            cell.green += entries[i].colour[1];
            cell.blue += entries[i].colour[2];
            cell.intensity += entries[i].colour[3];
            ++cell.count;
        }
        cells.push_back(cell);
        keys.push_back(key);
    }
    // Cells are in key order, so those of one shard lie together.
    for (size_t i = 0; i < cells.size();) {
        const size_t index = shardOf(keys[i]);
        size_t end = i + 1;
        while (end < cells.size() && shardOf(keys[end]) == index) ++end;
        Shard& shard = *shards[index];
        std::lock_guard<std::mutex> lock(shard.mutex);
        shard.cells.insert(shard.cells.end(), cells.begin() + std::ptrdiff_t(i), cells.begin() + std::ptrdiff_t(end));
        i = end;
    }
}

void VoxelGathering::compact(std::vector<KTRInterface::Voxel>& cells) {
    std::sort(cells.begin(), cells.end(), keyOrder);
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        // Several nodes can append a cell with the same key to one shard. After the sort such a
        // cell is not ordered after the last kept one, so it is added into that one.
        if (kept > 0 && !keyOrder(cells[kept - 1], cells[i])) {
            KTRInterface::Voxel& into = cells[kept - 1];
            into.red += cells[i].red;
            into.green += cells[i].green;
            into.blue += cells[i].blue;
            into.intensity += cells[i].intensity;
            into.count += cells[i].count;
        } else {
            cells[kept++] = cells[i];
        }
    }
    cells.resize(kept);
}

void VoxelGathering::finish(KTRInterface::VoxelMap* out) {
    jobs.wait();
    for (auto& shard : shards) {
        if (shard->cells.size() > 1) {
            Shard* s = shard.get();
            queue([s] { compact(s->cells); });
        }
    }
    jobs.wait();
    jobs.throwIfIncomplete();
    const long long nx = grid.cells[0], ny = grid.cells[1];
    for (auto& shard : shards) {
        for (const KTRInterface::Voxel& cell : shard->cells) {
            const long long key = (cell.z * ny + cell.y) * nx + cell.x;
            // Shards hold ascending key ranges and are already compacted, so keys usually arrive
            // in increasing order and go in at the end. The emplace branch merges a key that out
            // already held before this call.
            if (out->empty() || out->rbegin()->first < key) {
                out->emplace_hint(out->end(), key, cell);
                continue;
            }
            auto [it, added] = out->emplace(key, cell);
            if (added) continue;
            it->second.red += cell.red;
            it->second.green += cell.green;
            it->second.blue += cell.blue;
            it->second.intensity += cell.intensity;
            it->second.count += cell.count;
        }
        // Swapping with an empty vector releases the shard's memory as soon as its cells are
        // copied, not only when the gathering is destroyed.
        std::vector<KTRInterface::Voxel>().swap(shard->cells);
    }
}
