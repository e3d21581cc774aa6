#include "core/PointWork.h"

#include "core/EnginePools.h"

PointWork::PointWork() {
    History::pool.WaitAll();
    serial = std::unique_lock<std::mutex>(PointNodes::processing_mutex);
}
