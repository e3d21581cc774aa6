#pragma once
// One call that may write cloud files or end their edits: a selection,
// editing or history call of the host (PointWork makes one), an undo or redo
// job, setHeader. Calls are numbered as they start, each holding the point
// nodes' processing_mutex for its whole run, so one runs at a time and its
// number names it. A file's edit belongs to the call whose number it was
// begun under, and only that call writes into it or ends it
// (FileMemoryMap); the call learns from each file it ended whether its
// change stayed, so that it records no step of a change that was put back.
//
// Threads: made and destroyed on the thread that runs the call (a host
// thread, or the undo pool's thread), which alone ends the call's edits and
// reads its endings; the call's jobs on the processing pool write under the
// number running() answers, which is set before they are queued and cleared
// after they were waited for.

#include <cstdint>
#include <vector>

class EditCall {
public:
    // The caller holds processing_mutex.
    EditCall();
    ~EditCall();
    EditCall(const EditCall&) = delete;
    EditCall& operator=(const EditCall&) = delete;

    // The call that runs now, from any thread; 0 when none does.
    static uint64_t running();
    // The call this thread makes; null when it makes none.
    static EditCall* ofThisThread();
    uint64_t number() const { return serial; }

    // Told by a file when this call ends its edit: whether the call's change
    // stays in it (false: nothing was written, or it was put back).
    void noteEnd(const void* file, bool changed, bool finished);
    // Whether the call's edit of this file stopped and none of its endings
    // there kept a change: the file holds what it held before the call.
    bool putBackWhole(const void* file) const;
    // Whether an edit of any file was put back, and no file kept a change.
    bool changedNothingAndStopped() const;
    // Whether an edit of any file was put back.
    bool anyStopped() const;

private:
    struct Ending {
        const void* file;
        bool changed;  // some ending of the file kept a change
        bool stopped;  // some ending of the file was put back
    };
    uint64_t serial;
    std::vector<Ending> endings;
};
