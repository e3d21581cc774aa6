#include "edit/HistoryTracker.h"

#include <algorithm>
#include <cctype>
#include <shared_mutex>
#include <string>

#include "core/EditCall.h"
#include "core/EnginePools.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "tree/PointClouds.h"

namespace {

// The job: the newest step of from is applied and its inverse goes to to.
// A step that cannot be applied whole is not applied at all: a step whose
// backup has lost a block is dropped (it never could be), one whose inverse
// could not be written goes back where it was (freeing disk space lets it
// apply later); either way the other list is left as it was. A step some of
// whose nodes could not be written, or whose file could not end the edit,
// goes back too: the file takes back what the call wrote (at once, or by its
// journal at the next opening), and a later try applies it whole.
void applyNewest(std::vector<HistoryGroup>& from, std::vector<HistoryGroup>& to, const char* name) {
    try {
        std::lock_guard<std::mutex> serial(PointNodes::processing_mutex);
        // The step's edits are this job's: only it ends them.
        EditCall call;
        std::shared_lock<std::shared_mutex> lock(mutex_);
        HistoryGroup step;
        bool found = false;
        {
            // Looked at only now, after every step queued before this one
            // has moved its inverse here; clearHistory or a close may have
            // emptied it since the call.
            std::lock_guard<std::mutex> lists(History::listMutex);
            if (!from.empty()) {
                step = std::move(from.back());
                from.pop_back();
                found = true;
            }
        }
        if (!found) {
            std::string verb(name);
            verb[0] = char(std::tolower(static_cast<unsigned char>(verb[0])));
            printMessage("Nothing to " + verb);
            return;
        }
        HistoryGroup::Outcome outcome = HistoryGroup::Outcome::Applied;
        std::string why;
        HistoryGroup inverse = step.process(&outcome, &why);
        if (outcome == HistoryGroup::Outcome::Applied) {
            {
                std::lock_guard<std::mutex> lists(History::listMutex);
                to.push_back(std::move(inverse));
            }
            markPointCloudsChanged();
            if (!why.empty()) printError(std::string(name) + " applied in part: " + why);
            return;
        }
        const bool stays = outcome != HistoryGroup::Outcome::BackupUnusable;
        if (stays) {
            // Nothing else reached the lists meanwhile: the host's history
            // calls wait for this pool, and a close for the engine lock.
            std::lock_guard<std::mutex> lists(History::listMutex);
            from.push_back(std::move(step));
        }
        if (outcome == HistoryGroup::Outcome::NodesUnwritten) markPointCloudsChanged();
        printError(std::string(name) +
                   (outcome == HistoryGroup::Outcome::NodesUnwritten ? " not applied: "
                                                                     : " not applied, nothing changed: ") +
                   why + (stays ? "; the step stays for a later try" : "; the step is dropped"));
    } catch (...) {
        // Out of memory while applying: the step is lost, the engine goes on.
        printFailure(name);
    }
}

// Always queued, even when the list is empty now: a step queued before
// this one (an undo before a redo) may put something there by the time this
// one runs.
void queueStep(std::vector<HistoryGroup>& from, std::vector<HistoryGroup>& to, const char* name) {
    History::pool.AddJob([&from, &to, name] { applyNewest(from, to, name); });
}

}  // namespace

HistoryTracker::~HistoryTracker() {
    // A parent thread may have held the lists' lock at the fork; the groups
    // then stay to the child's end (their own destructors keep the files).
    if (!ForkedChild::now()) clear();
}

void HistoryTracker::addToHistory(HistoryGroup group) {
    std::vector<HistoryGroup> dropped;
    std::lock_guard<std::mutex> lists(History::listMutex);
    History::undoList.push_back(std::move(group));
    dropped.swap(History::redoList);
}

void HistoryTracker::undo() { queueStep(History::undoList, History::redoList, "Undo"); }

void HistoryTracker::redo() { queueStep(History::redoList, History::undoList, "Redo"); }

void HistoryTracker::removeTypeFromHistory(int type) {
    std::lock_guard<std::mutex> lists(History::listMutex);
    for (auto* list : {&History::undoList, &History::redoList}) {
        list->erase(std::remove_if(list->begin(), list->end(),
                                   [type](const HistoryGroup& group) { return group.getType() == type; }),
                    list->end());
    }
}

bool HistoryTracker::namesPointIds() {
    std::lock_guard<std::mutex> lists(History::listMutex);
    for (const auto* list : {&History::undoList, &History::redoList})
        for (const HistoryGroup& group : *list)
            if (group.getType() != 0) return true;
    return false;
}

void HistoryTracker::clear() {
    std::lock_guard<std::mutex> lists(History::listMutex);
    std::vector<HistoryGroup>().swap(History::undoList);
    std::vector<HistoryGroup>().swap(History::redoList);
}
