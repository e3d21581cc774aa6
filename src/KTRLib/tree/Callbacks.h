#pragma once
// The host's cache callback: told of every node load (on a disk-pool thread)
// and of every unload of a node that held data (on the unloading thread),
// always with that node's mutex held, so it must not call back into
// operations on the same node. The vertex data is valid only during the call.
// Stored and read atomically; null until a host registers one.

#include <atomic>

namespace Callbacks {
using CacheCallback = void (*)(bool loaded, unsigned long long nodeIndex, unsigned char* vertices, int pointCount,
                               double minX, double minY, double minZ);
extern std::atomic<CacheCallback> SetupCacheCallback;
}  // namespace Callbacks
