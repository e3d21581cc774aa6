// Editing: deleting the selected points, restoring a cloud's deleted points
// and setting a class on the selected points, in the files in place.
//
// Threads: each call runs on a host thread and holds the point nodes'
// processing_mutex from start to end (the pool and the selection bits are
// shared with selection and history; the undo pool is waited for until it
// is empty first, see PointWork), and the engine lock shared only while
// it gathers the clouds (CloudTargets.h); node work runs on the processing
// pool and each root waits for it.
//
// A deletion that no undo step can name (none recording, none but selection
// steps on the lists) keeps no point ids in the nodes it changes.
//
// A call whose change of a file was put back (the file was busy, or a
// write failed) records nothing of that file into the undo recording, and
// one that changed nothing at all leaves the undo and redo lists as they
// were.

#include <mutex>

#include "FerroxEngine.h"
#include "capi/CloudTargets.h"
#include "core/EnginePools.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "core/PointWork.h"
#include "edit/CallRecording.h"
#include "edit/HistoryTracker.h"
#include "tree/HistoryGroup.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"

namespace {

// what: the C function, for the failure line. shiftsPoints: the call
// changes which points the live indices name, so the selection steps of the
// history go, unless the call changed nothing and was put back.
template <typename Collect, typename Fn>
void editRoots(Collect&& collect, Fn&& fn, bool shiftsPoints = false,
               const char* what = __builtin_FUNCTION()) noexcept {
    try {
        PointWork work;
        bool keepSelectionSteps = !shiftsPoints;
        try {
            CallRecording recording;
            for (const CloudTarget& target : collect()) fn(target);
            recording.settle(work.call());
            keepSelectionSteps = keepSelectionSteps || work.call().changedNothingAndStopped();
        } catch (...) {
            // The call may have changed points before it failed.
            printFailure(what);
        }
        if (!keepSelectionSteps) historyTracker.removeTypeFromHistory(0);
    } catch (...) {
        printFailure(what);
    }
}

// Under the call's PointWork: whether an undo step may name the points a
// deletion now deletes: the recording on, when it keeps counts or bytes,
// or a step on the lists.
bool deletionNamesPointIds() {
    const HistoryGroup* recording = history.load();
    return (recording != nullptr && recording->getType() != 0) || historyTracker.namesPointIds();
}

}  // namespace

extern "C" {

FERROX_API void deleteSelectedPoints(void) {
    if (ForkedChild::refuses()) return;
    editRoots(
        [] {
            sayNotEditable(VISIT_UNMASKED, true);
            return collectCloudTargets(VISIT_UNMASKED | VISIT_EDITABLE);
        },
        // The selection steps of the undo history go: their bits would
        // name other points after a deletion.
        [](const CloudTarget& target) { target.root().deleteSelectedPoints(deletionNamesPointIds()); }, true);
    markPointCloudsChanged();
}

FERROX_API void restorePointCloud(int id) {
    if (ForkedChild::refuses()) return;
    // A cloud opened read-only is left alone: its file cannot take the
    // restored records.
    editRoots(
        [id] { return collectCloudTarget(id); },
        // Restored points join the live ones, so recorded selections,
        // counted over the live points, would name other points.
        [](const CloudTarget& target) {
            if (target.editable)
                target.root().restorePointCloud();
            else
                sayNotEditable(target.name);
        },
        true);
    markPointCloudsChanged();
}

FERROX_API void setLasValueOnSelectedPoints(unsigned char classValue) {
    if (ForkedChild::refuses()) return;
    editRoots(
        [] {
            sayNotEditable(VISIT_UNMASKED, true);
            return collectCloudTargets(VISIT_UNMASKED);
        },
        [&](const CloudTarget& target) {
            unsigned char value = classValue;
            target.root().setLasValueOnSelectedPoints(value);
        });
}

}  // extern "C"
