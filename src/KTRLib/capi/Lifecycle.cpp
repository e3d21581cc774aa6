#include <cstdio>

#include "FerroxEngine.h"
#include "core/EnginePools.h"

extern "C" {

FERROX_API int initEngine(void) { return 1; }

FERROX_API void reset(void) {
    // Aborting a running upload and closing every open cloud belong here;
    // they are added with the uploads and with closePointCloud.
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
