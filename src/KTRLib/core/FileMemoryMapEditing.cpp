// The edit path of a writable opening: a call declares the bytes it may
// change (beginEdit), its jobs journal and write their nodes (saveChange),
// and the call ends its edit (finishEdit), which keeps the change or puts
// every range it wrote back from the journal.
//
// Threads and locks: one edit at a time per opening, owned by the running
// EditCall (calls hold the processing mutex, so they run one at a time).
// beginEdit and finishEdit run on the call's own thread; saveChange runs on
// any number of the call's pool jobs at once, each over its own node's
// bytes. Locks are taken in this order: mapMutex (shared; a close takes it
// alone), then the file's SharedContent lock (exclusively while a read-only
// opening of the same file is open in this process), then the range locks
// of ContentLock, then journalMutex. journalMutex guards the journal's
// reservations, scope and end, editOwner, editFailed's writes, callRanges,
// heldRecords, editEnds, journalNeeded and closing; the jobs never hold it
// while they journal or write bytes, which they do side by side into the
// places they reserved. Node records held for the call's end are
// journalled and written by that end, under journalMutex, once the call's
// jobs are done. Only the call that began an edit (or wrote or held its
// latest change) may end it: finishEdit from any other thread while that
// call runs ends nothing. The end callbacks run with no lock held.

#include "core/FileMemoryMap.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "core/EditCall.h"
#include "core/EnginePools.h"
#include "core/FileTransfer.h"
#include "core/Message.h"

bool FileMemoryMap::editCallWritingLocked() const {
    return ((journal && journal->active()) || !heldRecords.empty()) && !journalNeeded;
}

void FileMemoryMap::beginEdit(const Span* scope, int count) {
    std::shared_lock<std::shared_mutex> lock(mapMutex);
    if (readOnly || !writableMap.data() || !journal || !editLock.held() || count <= 0) return;
    const uint64_t call = EditCall::running();
    {
        std::lock_guard<std::mutex> journalLock(journalMutex);
        if (journal->active()) return;
        editOwner = call;
    }
    // Nothing writes the file until the call's first change: its jobs are
    // not queued yet, and calls that write run one at a time (EditCall).
    const int fd = writableMap.file_handle();
    const uint64_t mapped = getMappedSize();
    std::vector<EditJournal::Scope> ranges;
    for (int i = 0; i < count; ++i)
        if (scope[i].length > 0 && scope[i].offset < mapped)
            ranges.push_back({scope[i].offset, std::min<uint64_t>(scope[i].length, mapped - scope[i].offset), 0});
    std::sort(ranges.begin(), ranges.end(),
              [](const EditJournal::Scope& a, const EditJournal::Scope& b) { return a.offset < b.offset; });
    // Digested side by side: a call that changes every node reads them all
    // once more here. A range that cannot be read is left out (the call's
    // own read of it fails too). Only the ranges a helper took are waited
    // for, never a helper the pool has not started yet (on a busy machine
    // that wait is longer than the digests): one that starts after this
    // call is done finds nothing left and touches neither the ranges nor
    // the file.
    struct Digests {
        std::vector<EditJournal::Scope> ranges;
        size_t count = 0;  // of ranges, all a late helper reads
        std::vector<char> readable;
        std::atomic<size_t> next{0};
        std::mutex mutex;
        std::condition_variable allDone;
        size_t done = 0;  // under mutex
    };
    const auto digests = std::make_shared<Digests>();
    digests->ranges = std::move(ranges);
    digests->count = digests->ranges.size();
    digests->readable.assign(digests->count, 1);
    const auto digest = [fd](Digests& work) {
        std::string failure;
        std::vector<char> piece;
        for (size_t i; (i = work.next.fetch_add(1)) < work.count;) {
            EditJournal::Scope& range = work.ranges[i];
            work.readable[i] = EditJournal::digestOf(fd, range.offset, range.length, range.digest, piece, failure);
            std::lock_guard<std::mutex> lock(work.mutex);
            if (++work.done == work.count) work.allDone.notify_all();
        }
    };
    const size_t helpers = std::min<size_t>(digests->count / 8, size_t(std::max(1, MAX_CORES)) - 1);
    for (size_t i = 0; i < helpers; ++i) PointNodes::processingPool.AddJob([digests, digest] { digest(*digests); });
    digest(*digests);
    {
        std::unique_lock<std::mutex> wait(digests->mutex);
        digests->allDone.wait(wait, [&] { return digests->done == digests->count; });
    }
    ranges = std::move(digests->ranges);
    const std::vector<char>& readable = digests->readable;
    size_t kept = 0;
    for (size_t i = 0; i < ranges.size(); ++i)
        if (readable[i]) ranges[kept++] = ranges[i];
    ranges.resize(kept);
    std::lock_guard<std::mutex> journalLock(journalMutex);
    journal->setScope(std::move(ranges));
}

bool FileMemoryMap::saveChange(const Write* writes, int count) {
    std::shared_lock<std::shared_mutex> lock(mapMutex);
    // Without its edit lock (a forked child's copy of the opening) another
    // opening may be editing the file: nothing is written.
    if (readOnly || !writableMap.data() || !journal || !editLock.held() || count <= 0) return false;
    const int fd = writableMap.file_handle();
    // Each job writes only its own node's ranges: reading their old bytes
    // and writing the new ones need no lock; only the journal is shared.
    std::vector<std::vector<char>> read;
    read.reserve(size_t(count));
    std::vector<EditJournal::Range> ranges;
    for (int i = 0; i < count; ++i) {
        const Write& write = writes[i];
        if (write.size <= 0 || !insideMapping(getMappedSize(), write.byteLocation, write.size)) return false;
        if (write.atCallEnd && count != 1) return false;
        const char* old = write.old;
        if (old == nullptr) {
            read.emplace_back(size_t(write.size));
            if (!FileTransfer::readAt(fd, read.back().data(), read.back().size(), uint64_t(write.byteLocation))) {
                printError("The bytes an edit would change could not be read: " + FileTransfer::readFailure(errno));
                std::lock_guard<std::mutex> journalLock(journalMutex);
                editFailed = true;
                return false;
            }
            old = read.back().data();
        }
        if (write.atCallEnd) return holdForCallEnd(write, old);
        size_t first, last;
        EditJournal::differingRange(write.source, old, size_t(write.size), first, last);
        if (first == last) continue;
        ranges.push_back({uint64_t(write.byteLocation) + first, uint32_t(last - first), old + first,
                          write.source + first});
    }
    // Nothing differs: the file holds the change already.
    if (ranges.empty()) {
        if (!recordsHeld.load()) return true;
        std::lock_guard<std::mutex> journalLock(journalMutex);
        return dropCoveredLocked(writes, count);
    }
    // A call that has stopped writes nothing more, and no unit of it waits
    // for readers: it ends within one wait of its start however many nodes
    // it has left.
    if (editFailed.load()) return false;
    // Writers of disjoint nodes need not wait for each other; only a
    // read-only opening of the file in this process, which reads a node's
    // record and data together, must not see a unit half written.
    std::unique_lock<std::shared_mutex> writing(content->lock, std::defer_lock);
    if (content->readers.load() > 0) writing.lock();
    // Readers in other programs wait for the unit, and it for them, though
    // not for longer than a read takes: a reader that holds a range longer
    // stops the call before anything of the unit is journalled or written.
    std::vector<ContentLock::Range> images;
    images.reserve(ranges.size());
    for (const EditJournal::Range& range : ranges) images.push_back({range.offset, range.length});
    const ContentLock::Writing locked(editLock.handle(), images, &editFailed);
    uint64_t at = 0;
    const uint64_t call = EditCall::running();
    {
        std::lock_guard<std::mutex> journalLock(journalMutex);
        // A call that has written nothing when the file began to close
        // writes nothing: the file keeps none of it.
        if (editFailed || journalNeeded || (closing && !editCallWritingLocked())) return false;
        if (!locked.held()) {
            printBusy();
            editFailed = true;
            return false;
        }
        if (!dropCoveredLocked(writes, count)) return false;
        if (!journal->reserve(fd, ranges.data(), int(ranges.size()), at)) {
            editFailed = true;
            return false;
        }
        // The running call's units write here (calls run one at a time): a
        // journal left by a call that never ended is this call's to end.
        editOwner = call;
        // What a stop puts back, and locks while it does.
        callRanges.insert(callRanges.end(), images.begin(), images.end());
    }
    // The jobs of one call journal and write their nodes side by side.
    if (!journal->write(at, ranges.data(), int(ranges.size()))) {
        std::lock_guard<std::mutex> journalLock(journalMutex);
        editFailed = true;
        return false;
    }
    if (writeRanges(fd, ranges.data(), ranges.size())) return true;
    // What this call wrote goes back from the journal when it ends, once no
    // job of it writes any more.
    std::lock_guard<std::mutex> journalLock(journalMutex);
    editFailed = true;
    return false;
}

bool FileMemoryMap::writeRanges(int fd, const EditJournal::Range* ranges, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (FileTransfer::writeAt(fd, ranges[i].fresh, ranges[i].length, ranges[i].offset)) continue;
        printError(std::string("An edit stopped: its bytes could not be written to the file: ") + std::strerror(errno));
        return false;
    }
    return true;
}

void FileMemoryMap::printBusy() {
    printError("An edit stopped: the file is busy, another opening or program has been reading part of it for longer "
               "than a read takes; the edit can be repeated once it lets go");
}

void FileMemoryMap::printRecordSplit() {
    printError("An edit stopped: it changed part of a node record it had changed before");
}

bool FileMemoryMap::holdForCallEnd(const Write& write, const char* old) {
    const uint64_t call = EditCall::running();
    std::lock_guard<std::mutex> journalLock(journalMutex);
    if (editFailed || journalNeeded || (closing && !editCallWritingLocked())) return false;
    // Held records are the running call's edit: only it ends them.
    editOwner = call;
    const uint64_t at = uint64_t(write.byteLocation);
    const size_t size = size_t(write.size);
    const auto found = heldRecords.find(at);
    if (found != heldRecords.end() && found->second.fresh.size() == size) {
        // Held already in this call: the bytes from before the call stay.
        found->second.fresh.assign(write.source, write.source + size);
        return true;
    }
    // Held records never overlap: each is one whole record.
    const auto after = heldRecords.lower_bound(at);
    const bool meetsNext = after != heldRecords.end() && after->first < at + size;
    const bool meetsPrevious = after != heldRecords.begin() && std::prev(after)->first +
                                                                       std::prev(after)->second.fresh.size() > at;
    if (meetsNext || meetsPrevious) {
        printRecordSplit();
        editFailed = true;
        return false;
    }
    if (std::memcmp(old, write.source, size) == 0) return true;
    heldRecords[at] = HeldRecord{std::vector<char>(old, old + size), std::vector<char>(write.source, write.source + size)};
    recordsHeld.store(true);
    return true;
}

bool FileMemoryMap::dropCoveredLocked(const Write* writes, int count) {
    if (heldRecords.empty()) return true;
    for (int i = 0; i < count; ++i) {
        const uint64_t from = uint64_t(writes[i].byteLocation);
        const uint64_t to = from + uint64_t(writes[i].size);
        auto it = heldRecords.lower_bound(from);
        if (it != heldRecords.begin() && std::prev(it)->first + std::prev(it)->second.fresh.size() > from) {
            --it;
        }
        while (it != heldRecords.end() && it->first < to) {
            if (it->first < from || it->first + it->second.fresh.size() > to) {
                printRecordSplit();
                editFailed = true;
                return false;
            }
            it = heldRecords.erase(it);
        }
    }
    return true;
}

void FileMemoryMap::writeHeldRecordsLocked() {
    std::map<uint64_t, HeldRecord> held;
    held.swap(heldRecords);
    recordsHeld.store(false);
    if (held.empty() || editFailed || journalNeeded) return;
    // Records side by side are one range: a call that changes the count of
    // every node writes its node table in one piece.
    struct Run {
        uint64_t offset;
        std::vector<char> old;
        std::vector<char> fresh;
    };
    std::vector<Run> runs;
    for (auto& [at, record] : held) {
        if (runs.empty() || runs.back().offset + runs.back().old.size() != at) runs.push_back({at, {}, {}});
        runs.back().old.insert(runs.back().old.end(), record.old.begin(), record.old.end());
        runs.back().fresh.insert(runs.back().fresh.end(), record.fresh.begin(), record.fresh.end());
    }
    std::vector<EditJournal::Range> ranges;
    std::vector<ContentLock::Range> images;
    for (const Run& run : runs) {
        ranges.push_back({run.offset, uint32_t(run.old.size()), run.old.data(), run.fresh.data()});
        images.push_back({run.offset, run.old.size()});
    }
    const int fd = writableMap.file_handle();
    // As a unit of the call's jobs does, with the call's other locks held:
    // its jobs are done, and nothing else writes the file meanwhile.
    const ContentLock::Writing locked(editLock.handle(), images);
    if (!locked.held()) {
        printBusy();
        editFailed = true;
        return;
    }
    uint64_t at = 0;
    if (!journal->reserve(fd, ranges.data(), int(ranges.size()), at)) {
        editFailed = true;
        return;
    }
    callRanges.insert(callRanges.end(), images.begin(), images.end());
    if (!journal->write(at, ranges.data(), int(ranges.size()))) {
        editFailed = true;
        return;
    }
    if (!writeRanges(fd, ranges.data(), ranges.size())) editFailed = true;
}

bool FileMemoryMap::finishEdit() {
    EditCall* call = EditCall::ofThisThread();
    const uint64_t caller = call != nullptr ? call->number() : 0;
    bool finished;
    bool wrote;
    std::vector<std::function<void(bool)>> ends;
    {
        std::shared_lock<std::shared_mutex> lock(mapMutex);
        std::unique_lock<std::shared_mutex> writing = excludeReadersHere();
        std::lock_guard<std::mutex> journalLock(journalMutex);
        // A running call's edit is ended by that call alone: its jobs may
        // be writing, and its journal, scope and failure are its own. One
        // whose call left without ending it is ended by whoever asks, as a
        // close ends it.
        if (editOwner != 0 && editOwner != caller && editOwner == EditCall::running()) {
            printError("An edit's end was asked for by a call that did not make it; the edit goes on");
            return false;
        }
        wrote = (journal && journal->active()) || !heldRecords.empty();
        finished = finishEditLocked();
        ends.swap(editEnds);
    }
    for (auto& end : ends) end(finished);
    callEnded.notify_all();
    if (call != nullptr) call->noteEnd(static_cast<const PointCloudFile*>(this), wrote, finished);
    return finished;
}

void FileMemoryMap::atEditEnd(std::function<void(bool finished)> end) {
    std::lock_guard<std::mutex> journalLock(journalMutex);
    editEnds.push_back(std::move(end));
}

std::unique_lock<std::shared_mutex> FileMemoryMap::excludeReadersHere() {
    // Only a writable opening has a journal to put back. A read-only one's
    // own readers take the lock before its mapMutex (holdContent), so it
    // never takes the lock after its mapMutex.
    if (!content || readOnly) return {};
    return std::unique_lock<std::shared_mutex>(content->lock);
}

bool FileMemoryMap::finishEditLocked() {
    // A forked child's copy of the opening, or one that keeps its journal,
    // writes nothing: held records then stay out of the file.
    if (journal && writableMap.is_open() && editLock.held()) writeHeldRecordsLocked();
    heldRecords.clear();
    recordsHeld.store(false);
    const bool stopped = editFailed;
    editFailed = false;
    editOwner = 0;
    std::vector<ContentLock::Range> journalled;
    journalled.swap(callRanges);
    // A forked child's copy of the journal belongs to its parent's edit.
    if (!journal || !writableMap.is_open() || !editLock.held()) return !stopped;
    // A change that could not be put back is undone only by the journal:
    // it stays, and this opening writes nothing more.
    if (journalNeeded) return false;
    if (!stopped) {
        // Every change of the call is in place. Not synced: a killed
        // process leaves its writes in the page cache, which the system
        // writes out as it would have for the sync, so no kill can tear the
        // call from here on; a sync would only narrow what a power cut can
        // lose, which the journal, never synced, does not cover either.
        journal->finish();
        return true;
    }
    if (!journal->active()) {
        journal->finish();  // forgets the call's scope
        return false;
    }
    // A call that stopped part way (a write refused, a range held by a
    // reader) leaves the file as it was before it: every range it changed
    // goes back from the journal.
    // Readers in other programs see each node before or after the put-back.
    // Only the ranges the call journalled are locked: a reader that held
    // another one too long is what may have stopped the call.
    const ContentLock::Writing putting(editLock.handle(), std::move(journalled));
    const bool putBack = putting.held() && journal->putBack(writableMap.file_handle());
    if (putBack) {
        printMessage("The edit stopped part way; every node it had changed was put back as it was before it");
        return false;
    }
    journalNeeded = true;
    printError("An edit stopped part way and could not be put back; the file keeps its journal, and opening it "
               "again undoes the edit");
    return false;
}
