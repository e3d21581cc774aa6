#include <cstdio>
#include <shared_mutex>

#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "tree/PointClouds.h"

namespace {

// Closes the first cloud until none is left; a cloud that would not go
// ends the loop rather than spin on it.
void closeEveryCloud() {
    PointCloud* previous = nullptr;
    for (;;) {
        PointCloud* first;
        int id;
        {
            std::shared_lock<std::shared_mutex> lock(mutex_);
            if (pointClouds.empty()) return;
            first = pointClouds.front();
            id = first->getID();
        }
        if (first == previous) return;
        previous = first;
        closePointCloud(id);
    }
}

}  // namespace

extern "C" {

FERROX_API int initEngine(void) { return 1; }

FERROX_API void reset(void) {
    // Aborting a running upload belongs here; it is added with the uploads.
    try {
        closeEveryCloud();
    } catch (...) {
    }
}

FERROX_API void shutdownEngine(void) {
    // Undo and redo jobs use globals that die at exit: let them finish first.
    History::pool.WaitAll();
    reset();
    PointNodes::processingPool.accepting = false;
    PointNodes::diskPool.accepting = false;
    ktrCache.accepting = false;
    cachePool.accepting = false;
    // JoinAll joins a pool once; a second shutdown prints and returns at once.
    std::printf("Joining Processor\n");
    std::fflush(stdout);
    PointNodes::processingPool.JoinAll(true);
    std::printf("Joining Disk\n");
    std::fflush(stdout);
    PointNodes::diskPool.JoinAll(true);
    std::printf("Joining KTR\n");
    std::fflush(stdout);
    ktrCache.JoinAll(true);
    std::printf("Joining Cache\n");
    std::fflush(stdout);
    cachePool.JoinAll(true);
}
}
