/*
 * Queues one job per pool thread. Each job counts itself running and then waits until released.
 * The constructor returns only when all of them run, and the destructor releases them and then
 * waits for the whole pool, including jobs queued behind.
 */
#include "support/PoolBlocker.h"

#include "core/ThreadPool.h"

PoolBlocker::PoolBlocker(ThreadPool& blockedPool) : pool(blockedPool), threads(blockedPool.getThreadCount()) {
    for (int i = 0; i < threads; ++i) {
        pool.AddJob([this] {
            std::unique_lock<std::mutex> lock(mutex);
            ++running;
            changed.notify_all();
            // Waiting on the same condition variable used for the running count; release() wakes
            // both.
            changed.wait(lock, [this] { return released; });
        });
    }
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return running == threads; });
}

PoolBlocker::~PoolBlocker() {
    release();
    pool.WaitAll();
}

void PoolBlocker::release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
}
