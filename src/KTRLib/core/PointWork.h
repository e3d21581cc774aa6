#pragma once
// The frame of a host call that reads or changes points (selection,
// editing, the history calls, setHeader): the undo pool is waited for until
// it is empty first, so the call sees the undone data and runs after every
// step queued before it, then the point nodes' processing_mutex is held for
// the whole call (they share the processing pool and the act-once filters,
// and a call that writes a file runs alone), and the call is numbered
// (EditCall) for the files it edits. Taken before the engine lock.
//
// Never made on a pool thread: waiting for the undo pool from its own job
// would wait for ever.

#include <mutex>

#include "core/EditCall.h"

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
    // The call, for what its files tell it when their edits end.
    const EditCall& call() const { return edit; }

private:
    std::unique_lock<std::mutex> serial;
    EditCall edit;  // made once serial is held, gone before it is let go
};
