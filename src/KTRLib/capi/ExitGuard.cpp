#include "capi/ExitGuard.h"

#include "core/EnginePools.h"
#include "core/ForkedChild.h"
#include "core/Message.h"

ExitGuard::~ExitGuard() {
    // A forked child's pools are copies without workers, whose counts may
    // stand at a parent's running work: nothing here is the child's to end.
    if (ForkedChild::now()) return;
    // After shutdownEngine the four engine pools are joined and empty; every
    // step below is then a no-op.
    try {
        History::pool.WaitAll();
        // Camera jobs queue loads, so the camera pool stops first. Queued
        // camera and load jobs only redo work for a frame nobody will see:
        // they are dropped; a running one ends while everything it uses lives.
        for (ThreadPool* pool : {&cachePool, &PointNodes::diskPool, &VoxelNodes::diskPool}) {
            pool->accepting = false;
            pool->ClearAll();
            pool->WaitAll();
        }
        PointNodes::processingPool.WaitAll();
        VoxelNodes::processingPool.WaitAll();
        // A queued build is finished, as shutdownEngine finishes it.
        ktrCache.WaitAll();
    } catch (...) {
        printFailure("Finishing the engine's work at exit");
    }
}
