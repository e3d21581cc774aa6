/*
 * Numbers edit calls from a process-wide counter, publishes the running call's number to every
 * thread and the call object to its own thread, and gathers the call's endings per file. noteEnd
 * folds every ending of one file into a single entry, which putBackWhole, anyStopped and
 * changedNothingAndStopped then read.
 */
#include "core/EditCall.h"

#include <algorithm>
#include <atomic>

namespace {
// Serials start at 1, so the 0 that running() returns means no call is running.
std::atomic<uint64_t> lastSerial{0};
// Written only by the thread that holds processing_mutex.
std::atomic<uint64_t> current{0};
// Lets code on the call's own thread find the call without it being passed along.
thread_local EditCall* thisThread = nullptr;
}  // namespace

// Calls never nest: each holds processing_mutex, which is not recursive.
EditCall::EditCall() : serial(lastSerial.fetch_add(1) + 1) {
    current.store(serial);
    thisThread = this;
}

EditCall::~EditCall() {
    thisThread = nullptr;
    current.store(0);
}

uint64_t EditCall::running() { return current.load(); }

EditCall* EditCall::ofThisThread() { return thisThread; }

void EditCall::noteEnd(const void* file, bool changed, bool finished) {
    auto it = std::find_if(endings.begin(), endings.end(), [file](const Ending& e) { return e.file == file; });
    if (it == endings.end()) it = endings.insert(endings.end(), Ending{file, false, false});
    // A change counts only from an ending that finished; for example, ending (changed, not
    // finished) and then (unchanged, finished) leaves changed false and stopped true.
    it->changed = it->changed || (changed && finished);
    it->stopped = it->stopped || !finished;
}

bool EditCall::putBackWhole(const void* file) const {
    auto it = std::find_if(endings.begin(), endings.end(), [file](const Ending& e) { return e.file == file; });
    return it != endings.end() && it->stopped && !it->changed;
}

bool EditCall::anyStopped() const {
    return std::any_of(endings.begin(), endings.end(), [](const Ending& e) { return e.stopped; });
}

bool EditCall::changedNothingAndStopped() const {
    const bool stopped = std::any_of(endings.begin(), endings.end(), [](const Ending& e) { return e.stopped; });
    const bool changed = std::any_of(endings.begin(), endings.end(), [](const Ending& e) { return e.changed; });
    return stopped && !changed;
}
