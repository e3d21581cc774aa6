#pragma once
// A local KTR file mapped whole into memory for its header and node table;
// node data is read with pread (one call per node, no lock, so load jobs
// still run in parallel), which reads a hole of a sparse file as zeros
// where a read through the mapping could take a block the disk lacks. Writes never go through the
// mapping: a shared mapping can only report a block the disk cannot give
// (a full copy-on-write volume, a hole of a sparse file on a full disk) by
// killing the process with SIGBUS, so every write is a pwrite, whose failure
// is an answer. Each node's change is kept recoverable in an EditJournal
// until the edit call that made it is finished. A writable opening holds the
// file's EditLock while it is open: a file that another opening holds so is
// opened read-only, and a journal is put back only under the lock. Another
// program's read-only opening reads a node's record and data together under
// ContentLock's shared range locks, which every in-place write of an editor
// (a unit, a put-back) takes exclusively while it writes. Neither waits for
// the other longer than ContentLock::WAIT: a unit whose ranges a reader
// holds longer stops its call (the file is busy), and the call's ranges go
// back from the journal.
//
// Threads: openFile and readHeader run while nothing else uses the object;
// openFile may wait a few seconds for other programs' locks, and so runs
// with no engine lock held.
// readData and saveData hold mapMutex shared for their copy (any number at
// once; saveData writes one node's bytes per call); closeFile takes it
// exclusively, once an edit call that has written the file has ended (an
// edit call is never cut from its journal part way; one that has written
// nothing yet writes nothing from then on), so closePointCloud can close the
// mapping while a call that keeps the file alive still runs: its later
// reads fail, and nothing touches a mapping that is gone. journalMutex
// (taken after mapMutex and the file's SharedContent lock) guards the journal's reservations, the call's
// failure flags and its end: the edit jobs write their journal entries and
// then their nodes' bytes side by side, each job into the journal place it
// reserved and over its own node's bytes. The mapping does
// not change while the file is open. Node data and the header are read with
// pread, so a file cut short by another process while open makes those reads
// fail instead of faulting; the node table is read through the mapping only
// while the file is opened.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <mutex>

#include "core/ContentLock.h"
#include "core/EditJournal.h"
#include "core/EditLock.h"
#include "core/FileIdentity.h"
#include "core/PointCloudFile.h"
#include "core/read_only_mmf.h"
#include "core/writable_mmf.h"

class FileMemoryMap : public PointCloudFile {
public:
    using Identity = FileIdentity;

    FileMemoryMap() = default;
    ~FileMemoryMap() override;

    bool isReadOnly() override { return readOnly; }
    // A private copy shown before an unfinished edit is this opening's own.
    bool sharedWithWriters() override { return readOnly && !readOnlyPrivate; }
    // Opens writable when asked; when the file exists but cannot be written
    // (permissions, read-only file system), another opening (in this process
    // or another) has it open for editing, a reader elsewhere holds it locked
    // for longer than a few seconds, or a journal left beside it cannot be
    // read (or is no regular file), is damaged, does not prove to be this
    // file's or cannot be put back, it is opened read-only instead (said why) and
    // isReadOnly answers true. Prints the system's text for the open's result.
    void openFile(const std::wstring& path, bool writable, long long size) override;
    // Waits for an edit call that has written the file to end first.
    void closeFile() override;
    void setEnabled(bool enabled) override { this->enabled.store(enabled); }
    // False, copying nothing, for a range not wholly inside the mapped file.
    bool readData(char* destination, long long nodeIndex, long long byteLocation, int size) override;
    void saveData(const char* source, long long byteLocation, int size) override;
    // Digests the ranges (on the processing pool) for the journal's head;
    // ignored while a call has written and not ended. The running call
    // (EditCall::running) owns the edit from here on.
    void beginEdit(const Span* scope, int count) override;
    // Refused at once for a call that has already stopped: no unit then
    // waits for readers.
    bool saveChange(const Write* writes, int count) override;
    // Ends the edit of the call this thread makes (EditCall::ofThisThread),
    // and tells that call whether its change stayed; asked by another thread
    // while the edit's call still runs, it ends nothing and answers false.
    bool finishEdit() override;
    void atEditEnd(std::function<void(bool finished)> end) override;
    std::shared_ptr<void> holdContent(const Span* ranges, int count) override;
    // Leaves the tree-structure buffer null when the file is shorter than the
    // header or than the node table the header names. The buffer is the
    // mapping itself: a table of millions of records is checked and read
    // where it lies, never copied.
    void readHeader(KTRHeader* header) override;
    bool isNetwork() override { return false; }
    // Points into the mapping (read-only pages for a file opened read-only):
    // the nodes only read their records from it, and write them back through
    // saveData. Valid while the file is open, which is as long as this object.
    char* getTreeStructure() override { return treeStructure; }
    uint64_t getSourceSize() override { return getMappedSize(); }

    bool isEnabled() const { return enabled.load(); }
    // Bytes of the mapped file; 0 when nothing is mapped.
    uint64_t getMappedSize() const;
    // Device and inode of the open file.
    Identity getIdentity() const;
    // Whether the open file still has the size it was mapped at.
    bool keepsMappedSize() const;
    // Device and inode of the file at a path, without opening it.
    static Identity identityOf(const std::wstring& path);

private:
    // Whether [at, at + size) lies wholly inside a mapping of `mapped` bytes.
    static bool insideMapping(uint64_t mapped, long long at, int size);
    const char* mappedBytes() const;
    // The path with every symbolic link resolved; empty when it cannot be.
    static std::string realPathOf(const std::string& path);
    // For a writable opening: takes the edit lock and puts back a killed
    // edit's journal; false (said why) when the file must be opened
    // read-only instead.
    bool takeForEditing(const std::string& path, const std::string& realPath);
    static void heldByReader(const std::string& path);
    // For a writable opening: holds off this process's readers of the file
    // (SharedContent), taken after mapMutex and before journalMutex; holds
    // nothing for a read-only one.
    std::unique_lock<std::shared_mutex> excludeReadersHere();
    // A read-only opening of a file with an unfinished edit that no live
    // opening is making shows the file as it was before that edit, in a
    // private copy of the mapping.
    void showBeforeUnfinishedEdit(const std::string& realPath);
    bool finishEditLocked();
    // Journals and writes the records the call left for its end (under
    // journalMutex, the call's jobs done); sets editFailed when that failed:
    // nothing of them is then in the file but what the journal puts back.
    void writeHeldRecordsLocked();
    // A unit marked atCallEnd, held for the call's end; false when the call
    // has stopped.
    bool holdForCallEnd(const Write& write, const char* old);
    // Forgets held records that a unit written now covers: it writes them
    // itself, from the file's bytes, which they have not changed yet.
    // False (editFailed set) when it covers one only in part.
    bool dropCoveredLocked(const Write* writes, int count);
    static void printBusy();
    // A unit that changes part of a record the call holds or held.
    static void printRecordSplit();
    // Writes each range's new bytes in place; false (printed) at the first
    // that fails.
    static bool writeRanges(int fd, const EditJournal::Range* ranges, size_t count);
    // Whether an edit call has written the file and not ended; under
    // journalMutex.
    bool editCallWritingLocked() const;
    // closeFile once no edit call writes; the destructor's own (nothing can
    // be using the object then).
    void closeMapping();

    bool readOnly = false;
    char* treeStructure = nullptr;  // into the mapping, or null
    // Written by the host's setEnabled, read by any thread that asks.
    std::atomic<bool> enabled{true};
    memory_mapped_file::read_only_mmf readOnlyMap;
    memory_mapped_file::writable_mmf writableMap;
    long long fileSize = 0;
    std::shared_mutex mapMutex;
    std::mutex journalMutex;
    std::unique_ptr<EditJournal> journal;  // writable openings only
    EditLock editLock;                      // held by a writable opening while open
    // Written under journalMutex; read without it by a unit about to wait
    // for readers, so that no unit of a call that has stopped waits.
    std::atomic<bool> editFailed{false};
    // The call (EditCall number) whose edit is open: it declared the scope
    // or wrote the latest change; while it runs, only it ends the edit. 0
    // when no edit is open, or for an edit made outside any call. Guarded
    // by journalMutex.
    uint64_t editOwner = 0;
    bool journalNeeded = false;             // guarded by journalMutex
    bool readOnlyPrivate = false;           // set by openFile only
    // The ranges the edit call in progress has journalled: what a stop puts
    // back, and locks while it does. Guarded by journalMutex.
    std::vector<ContentLock::Range> callRanges;
    // Records held for the call's end (atCallEnd), by offset: the bytes the
    // file holds (from before the call) and those that replace them.
    // Guarded by journalMutex; written by finishEditLocked.
    struct HeldRecord {
        std::vector<char> old;
        std::vector<char> fresh;
    };
    std::map<uint64_t, HeldRecord> heldRecords;
    // Whether heldRecords may hold any: written under journalMutex, read
    // without it by a unit that holds none to look for.
    std::atomic<bool> recordsHeld{false};
    // The read-only mapping's open file description, for the range locks of
    // readers (see holdContent): open until this object goes, so that a
    // hold that outlives closeFile still lets go of its locks, and never of
    // another file's.
    int lockDescriptor = -1;
    // What the writers of the edit call in progress run when it ends;
    // guarded by journalMutex, run by finishEdit without any lock held (they
    // take node mutexes, which come before this file's locks).
    std::vector<std::function<void(bool finished)>> editEnds;
    // Set by closeFile: a call that has not written yet is refused. Both
    // guarded by journalMutex; callEnded is told when a call ends.
    bool closing = false;
    std::condition_variable callEnded;
    // Shared by every opening of the same file in the process (set by
    // openFile): readers that need a node's record and data to agree hold
    // its lock shared, and writes hold it exclusively while any read-only
    // opening of the file is open here (readers counts them). readers may
    // grow while an edit call runs, between two of its units or while a
    // unit that found none is written: the new opening's readers then wait
    // for that unit on the range locks (ContentLock), which every unit
    // takes whatever readers says. Taken before journalMutex.
    struct SharedContent {
        std::shared_mutex lock;
        std::atomic<int> readers{0};
    };
    static std::shared_ptr<SharedContent> sharedContentOf(const Identity& id);
    std::shared_ptr<SharedContent> content;
};
