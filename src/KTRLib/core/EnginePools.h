#pragma once
// The engine's static thread pools. All are defined, in the order the engine
// builds them, in capi/EngineState.cpp; each layer reaches only the pools it
// declares a need for here.

#include <mutex>

#include "core/ThreadPool.h"

extern const int MAX_CORES;

namespace History {
extern ThreadPool pool;  // 1 thread: undo and redo jobs
}
namespace TreeBuilder {
extern ThreadPool processingPool;  // compile jobs of the KTR builder
extern std::mutex disk_mutex;
}
namespace PointNodes {
// Held by each selection, editing and history call for its whole run: they
// share processingPool (every call waits for all of it) and the act-once
// filters. Taken before the engine lock, never inside a pool job.
extern std::mutex processing_mutex;
extern ThreadPool diskPool;        // node load jobs
extern ThreadPool processingPool;  // selection, editing, collision, voxel fan-out
}
extern ThreadPool cachePool;  // 1 thread: camera jobs
extern ThreadPool ktrCache;   // the build's compile and finish job
namespace VoxelNodes {
extern std::mutex processing_mutex;
extern ThreadPool diskPool;        // 1 thread; nothing is queued on it
extern ThreadPool processingPool;  // nothing is queued on it
}
namespace VoxelBuilder {
extern ThreadPool processingPool;
// Split locks of the voxel builder, one per stripe of nodes (a node's
// stripe follows from its address): one lock for every split would make
// feeding threads queue behind each other's splits.
constexpr int ADD_MUTEX_STRIPES = 64;
extern std::mutex addMutex[ADD_MUTEX_STRIPES];
}
