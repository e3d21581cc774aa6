/*
 * Builds the PointWork frame: queued history is drained before processing_mutex is taken and the
 * EditCall is made.
 */
#include "core/PointWork.h"

#include "core/EnginePools.h"

namespace {
std::unique_lock<std::mutex> afterQueuedHistory() {
    waitForQueuedHistory();
    return std::unique_lock<std::mutex>(PointNodes::processing_mutex);
}
}  // namespace

void waitForQueuedHistory() { History::pool.WaitAll(); }

PointWork::PointWork() : serial(afterQueuedHistory()) {}
