#pragma once
// The frame of a host call that reads or changes points (selection,
// editing, the history calls): the undo pool is waited for until it is
// empty first, so the call sees the undone data, then the point nodes'
// processing_mutex is held for the whole call (they share the processing
// pool and the act-once filters). Taken before the engine lock.
//
// Never made on a pool thread: waiting for the undo pool from its own job
// would wait for ever.

#include <mutex>

// Returns once the undo pool holds no job: every undo or redo queued before
// it, and any that another thread queues while it waits, has been applied,
// each having put its inverse on the other list. A host that keeps queueing
// undos from another thread keeps it waiting. For the calls that only
// read points as well as for PointWork. Called holding no engine lock: a
// history job takes processing_mutex and the engine lock itself. Never on a
// pool thread, for the same reason as PointWork.
void waitForQueuedHistory();

class PointWork {
public:
    PointWork();
    PointWork(const PointWork&) = delete;
    PointWork& operator=(const PointWork&) = delete;

private:
    std::unique_lock<std::mutex> serial;
};
