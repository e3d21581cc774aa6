#pragma once
// dataCache: the copies of node data blocks that cloud files have read,
// shared by every cloud opened from the cloud service, so that a node that
// comes back into view is served from memory instead of by another ranged
// request. Blocks outlive their cloud and leave only by eviction or at exit.
//
// A key names the cloud (its name), the node index and a digest of the
// header and node table read when the cloud was opened, so that a file
// uploaded again under the same name, or another account's file of that
// name, never meets the old file's blocks. Each value is one block with its
// length, immutable and shared: a reader takes its share under the cache's
// lock and copies the bytes after releasing it, so the load jobs of many
// nodes copy in parallel, and an eviction meanwhile frees nothing that a
// reader still holds.
//
// The cache is bounded by a number of blocks and by a byte budget (the
// setting FERROX_CLOUD_CACHE_BYTES, read once; default 1 GiB).
//
// Threads: the cache has its own lock (see fixed_sized_cache); load jobs of
// every cloud file use it at once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/LRUCachePolicy.h"
#include "core/fixed_sized_cache.h"

using NodeBlock = std::shared_ptr<const std::vector<char>>;
using DataCache = caches::fixed_sized_cache<std::wstring, NodeBlock, caches::LRUCachePolicy>;

// Built with the engine's globals, freed at exit (never in a forked child).
extern DataCache& dataCache;

class DataCacheSettings {
public:
    static constexpr uint64_t MAX_ENTRIES = 10000;
    static constexpr uint64_t DEFAULT_BUDGET_BYTES = uint64_t(1) << 30;
    // The byte budget from the environment, or the default.
    static uint64_t budgetBytes();
    // A block's weight: its length.
    static uint64_t weigh(const NodeBlock& block) { return block ? block->size() : 0; }
};
