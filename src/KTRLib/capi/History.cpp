// Undo history: recording a step around an edit, undo, redo and clearing.
//
// Threads: start and stop run on the host's thread between edits, inside a
// PointWork frame (the undo pool settled, processing_mutex held) and the
// engine lock shared; they alone write currentHistory and history. A job
// queued meanwhile waits for processing_mutex, so start sees the lists as
// every job before it left them, and none runs while it lets ids go. undo and
// redo only queue a job and return at once; clearHistory waits for queued
// jobs first, so that no inverse arrives after the lists were emptied.

#include <algorithm>
#include <shared_mutex>

#include "FerroxEngine.h"
#include "core/BackupFile.h"
#include "core/EnginePools.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "core/PointWork.h"
#include "edit/HistoryTracker.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/KTRNode.h"
#include "tree/PointClouds.h"

namespace {

// Caller holds the engine lock. Every open cloud, enabled or not; with
// dropPointIds every node lets go of its point ids.
void setGroupOnEveryCloud(HistoryGroup* group, bool dropPointIds = false) {
    history.store(group);
    for (PointCloud* cloud : pointClouds) {
        auto& root = cloud->getKTR()->getRootNode();
        if (root) root->setHistoryGroup(group, dropPointIds);
    }
}

}  // namespace

extern "C" {

FERROX_API void startHistoryRecording(const wchar_t* backupFolder, int type) {
    if (ForkedChild::refuses()) return;
    try {
        PointWork work;
        std::shared_lock<std::shared_mutex> lock(mutex_);
        // A recording that was never stopped is dropped, with its backup
        // blocks: its items may be of another type than the new one.
        currentHistory.dropItems();
        // Once no step is left that names points by id (the lists were
        // cleared, a cloud was closed, ...), the walk that re-arms the
        // snapshots lets every node's ids go: the points are named afresh
        // by the records they are in, which is all the new step needs.
        setGroupOnEveryCloud(nullptr, !historyTracker.namesPointIds());
        if (type < 0 || type > 2) return;
        currentHistory = HistoryGroup();
        currentHistory.setPath(backupFolder != nullptr ? std::wstring(backupFolder) : std::wstring());
        currentHistory.setType(type);
        setGroupOnEveryCloud(&currentHistory);
    } catch (...) {
        printFailure("startHistoryRecording");
    }
}

FERROX_API bool stopHistoryRecording(void) {
    if (ForkedChild::refuses()) return false;
    try {
        PointWork work;
        std::shared_lock<std::shared_mutex> lock(mutex_);
        setGroupOnEveryCloud(nullptr);
        HistoryGroup group(currentHistory.getType());
        group.setPath(currentHistory.getPath());
        std::swap(group, currentHistory);
        if (group.getType() == 2) group.closeBackupFile();
        if (group.backupFailed()) {
            // An undo from a short file would write what is not there.
            printMessage("Undo step dropped: its backup file could not be made or written in full");
            return false;
        }
        // A cloud closed during the recording (an edit works without the
        // engine lock) leaves items of freed nodes: they go now, under the
        // lock that keeps every open cloud's nodes alive.
        std::vector<uint64_t> live;
        for (PointCloud* cloud : pointClouds)
            for (KTRInterface* node : cloud->getKTR()->getNodeList())
                if (auto* pointNode = dynamic_cast<KTRNode*>(node)) live.push_back(pointNode->loadId);
        std::sort(live.begin(), live.end());
        group.keepItemsOf(live);
        if (group.isEmpty()) return false;
        historyTracker.addToHistory(std::move(group));
        return true;
    } catch (...) {
        printFailure("stopHistoryRecording");
        return false;
    }
}

FERROX_API void undo(void) {
    if (ForkedChild::refuses()) return;
    try {
        historyTracker.undo();
    } catch (...) {
        printFailure("undo");
    }
}

FERROX_API void redo(void) {
    if (ForkedChild::refuses()) return;
    try {
        historyTracker.redo();
    } catch (...) {
        printFailure("redo");
    }
}

FERROX_API void clearHistory(void) {
    if (ForkedChild::refuses()) return;
    try {
        History::pool.WaitAll();
        historyTracker.clear();
    } catch (...) {
        printFailure("clearHistory");
    }
}

}  // extern "C"
