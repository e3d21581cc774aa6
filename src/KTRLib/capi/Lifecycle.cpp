#include <cstdio>
#include <shared_mutex>
#include <utility>

#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "core/PointWork.h"
#include "net/RequestStop.h"
#include "net/S3Utils.h"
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

FERROX_API int initEngine(void) {
    if (ForkedChild::refuses()) return 0;
    return 1;
}

FERROX_API void reset(void) {
    if (ForkedChild::refuses()) return;
    // Until reset returns, no request of the engine starts but the upload's
    // abort, and the clouds' reads in flight end at once instead of at their
    // bounds.
    RequestStop::Scope stop;
    try {
        // The upload thread uses the cloud client and the upload state: it is
        // aborted and waited for, so it never outlives the engine.
        S3Utils::stopUpload();
    } catch (...) {
        printFailure("reset: stopping the upload");
    }
    try {
        // Undo and redo queued before the reset act first, in call order
        // (each close waits for them too; with no cloud open this one does).
        waitForQueuedHistory();
        closeEveryCloud();
    } catch (...) {
        printFailure("reset: closing the clouds");
    }
}

FERROX_API void shutdownEngine(void) {
    if (ForkedChild::refuses()) return;
    // Until shutdown returns, no request of the engine starts but reset's
    // upload abort: no job left in the pools may wait on a server while they
    // are joined.
    RequestStop::Scope stop;
    try {
        // Undo and redo jobs use globals that die at exit: let them finish first.
        History::pool.WaitAll();
        reset();
        PointNodes::processingPool.accepting = false;
        PointNodes::diskPool.accepting = false;
        ktrCache.accepting = false;
        cachePool.accepting = false;
        // JoinAll joins a pool once; a second shutdown prints and returns at once.
        const std::pair<const char*, ThreadPool*> order[] = {{"Joining Processor", &PointNodes::processingPool},
                                                             {"Joining Disk", &PointNodes::diskPool},
                                                             {"Joining KTR", &ktrCache},
                                                             {"Joining Cache", &cachePool}};
        for (const auto& [line, pool] : order) {
            std::printf("%s\n", line);
            std::fflush(stdout);
            pool->JoinAll(true);
        }
    } catch (...) {
        printFailure("shutdownEngine");
        // A thread that cannot be joined leaves nothing more to do.
    }
}
}
