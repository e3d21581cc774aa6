#include "core/PointWork.h"

#include "core/EnginePools.h"

void waitForQueuedHistory() { History::pool.WaitAll(); }

PointWork::PointWork() {
    waitForQueuedHistory();
    serial = std::unique_lock<std::mutex>(PointNodes::processing_mutex);
}
