/*
 * Records every cache callback of the engine into a process-wide list under one mutex, with a
 * running total of loaded points. Readers get copies taken under the same lock.
 */
#include "support/CacheRecorder.h"

#include <atomic>

#include "FerroxEngine.h"

namespace {
std::mutex recordMutex;
std::vector<CacheRecorder::Event> recorded;  // guarded by recordMutex
long long points = 0;                        // guarded by recordMutex
// Atomic because the callback reads it outside the mutex.
std::atomic<bool> keep{true};
}  // namespace

void CacheRecorder::install(bool keepVertices) {
    keep.store(keepVertices);
    registerCacheCallback(&CacheRecorder::callback);
}

void CacheRecorder::clear() {
    std::lock_guard<std::mutex> lock(recordMutex);
    recorded.clear();
    points = 0;
}

std::vector<CacheRecorder::Event> CacheRecorder::events() {
    std::lock_guard<std::mutex> lock(recordMutex);
    return recorded;
}

long long CacheRecorder::loadedPoints() {
    std::lock_guard<std::mutex> lock(recordMutex);
    return points;
}

std::map<unsigned long long, int> CacheRecorder::balance() {
    std::lock_guard<std::mutex> lock(recordMutex);
    std::map<unsigned long long, int> out;
    for (const Event& e : recorded) out[e.nodeIndex] += e.loaded ? 1 : -1;
    return out;
}

void CacheRecorder::callback(bool loaded, unsigned long long nodeIndex, unsigned char* vertices, int pointCount,
                             double minX, double minY, double minZ) {
    Event e{loaded, nodeIndex, vertices == nullptr, pointCount, {minX, minY, minZ}, {}};
    // Vertices are copied at 20 bytes per point, only when kept, non-null and non-empty, and
    // before the lock is taken.
    if (keep.load() && vertices != nullptr && pointCount > 0)
        e.vertices.assign(vertices, vertices + static_cast<size_t>(pointCount) * 20);
    std::lock_guard<std::mutex> lock(recordMutex);
    // Only loads add to the point total; unloads are recorded but not subtracted.
    if (loaded) points += pointCount;
    recorded.push_back(std::move(e));
}
