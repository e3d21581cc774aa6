#pragma once
// The undo and redo lists and the jobs that apply their steps.
//
// Threads: one mutex (History::listMutex) guards both lists; the host's
// addToHistory, removeTypeFromHistory and clear, the emptiness test of undo
// and redo, and the job's taking of a step and storing of its inverse each
// hold it. A job runs on History::pool (one thread, so steps apply one at a
// time, in order) and takes, in this order, processing_mutex, the engine
// lock shared and then the list mutex; it applies a step holding the first
// two only. closePointCloud clears the lists under the exclusive engine
// lock, so no job can reach a closed cloud's nodes.

#include <mutex>
#include <vector>

#include "tree/HistoryGroup.h"

class HistoryTracker {
public:
    ~HistoryTracker();
    // The group goes onto the undo list, and the redo list is emptied: its
    // inverses were made before this step and would write older bytes over
    // it.
    void addToHistory(HistoryGroup group);
    // Queue one job that applies the newest step and keeps its inverse for
    // redo (and the other way round). The job finds its step when it runs,
    // after the jobs queued before it, so a redo right after an undo redoes
    // it; with no step there it prints "Nothing to undo" ("redo"). A
    // type-2 step is applied whole or not at all, with a printed reason:
    // one whose backup file is gone or short is dropped from its list, one
    // whose inverse cannot be written (a full disk) stays on it; the other
    // list is left as it was in both cases.
    void undo();
    void redo();
    void removeTypeFromHistory(int type);
    // Drops every step of both lists (their backup files are removed).
    void clear();
    // Whether a step of either list may name version-17 points by id
    // (KTRNode::recordIds): a deletion or stored-bytes step (types 1 and 2);
    // selection steps name live points by position. Asked holding
    // processing_mutex (PointWork): no history job runs meanwhile, and until
    // it is let go the lists only lose steps, so a false answer holds for
    // the whole call.
    bool namesPointIds();
};

namespace History {
extern std::vector<HistoryGroup> undoList;
extern std::vector<HistoryGroup> redoList;
extern std::mutex listMutex;
}  // namespace History

extern HistoryTracker historyTracker;
