#include "edit/HistoryTracker.h"

#include <algorithm>
#include <shared_mutex>

#include "core/EnginePools.h"
#include "core/Message.h"
#include "tree/PointClouds.h"

namespace {

// The job: the newest step of from is applied and its inverse goes to to.
void applyNewest(std::vector<HistoryGroup>& from, std::vector<HistoryGroup>& to) {
    try {
        std::lock_guard<std::mutex> serial(PointNodes::processing_mutex);
        std::shared_lock<std::shared_mutex> lock(mutex_);
        HistoryGroup step;
        {
            std::lock_guard<std::mutex> lists(History::listMutex);
            // An earlier job, clearHistory or a close may have emptied it.
            if (from.empty()) return;
            step = std::move(from.back());
            from.pop_back();
        }
        HistoryGroup inverse = step.process();
        {
            std::lock_guard<std::mutex> lists(History::listMutex);
            to.push_back(std::move(inverse));
        }
        markPointCloudsChanged();
    } catch (...) {
        // Out of memory while applying: the step is lost, the engine goes on.
        printFailure("Undo or redo");
    }
}

void queueStep(std::vector<HistoryGroup>& from, std::vector<HistoryGroup>& to) {
    {
        std::lock_guard<std::mutex> lists(History::listMutex);
        if (from.empty()) return;
    }
    History::pool.AddJob([&from, &to] { applyNewest(from, to); });
}

}  // namespace

HistoryTracker::~HistoryTracker() { clear(); }

void HistoryTracker::addToHistory(HistoryGroup group) {
    std::vector<HistoryGroup> dropped;
    std::lock_guard<std::mutex> lists(History::listMutex);
    History::undoList.push_back(std::move(group));
    dropped.swap(History::redoList);
}

void HistoryTracker::undo() { queueStep(History::undoList, History::redoList); }

void HistoryTracker::redo() { queueStep(History::redoList, History::undoList); }

void HistoryTracker::removeTypeFromHistory(int type) {
    std::lock_guard<std::mutex> lists(History::listMutex);
    for (auto* list : {&History::undoList, &History::redoList}) {
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [type](const HistoryGroup& group) { return group.getType() == type; }),
                    list->end());
    }
}

void HistoryTracker::clear() {
    std::lock_guard<std::mutex> lists(History::listMutex);
    std::vector<HistoryGroup>().swap(History::undoList);
    std::vector<HistoryGroup>().swap(History::redoList);
}
