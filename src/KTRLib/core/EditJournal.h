#pragma once
// The journal that keeps an edited KTR file recoverable while its bytes are
// rewritten in place: "<file>-journal" beside the file's real name (symbolic
// links resolved, so that every name that leads to the file finds it).
//
// No order of writes makes every in-place change safe (a version-17
// deletion moves records within a node, and a node's data and its record
// are two writes), so before any byte of a change is overwritten its old
// bytes are appended here. Nothing is synced: the page cache orders these
// writes before the in-place ones for every reader, and a killed process
// loses neither; a power cut is not covered.
//
// Its layout is JournalFormat's; a journal left by an edit that never
// finished is read as JournalContents, proven by JournalProof and put back
// or kept by JournalRecovery when the file is opened next.
//
// Threads: one journal per writable opening, and at most one writable
// opening of a file at a time (its edit lock); the opening serialises
// setScope, reserve, finish and putBack (FileMemoryMap's journal mutex);
// write runs from many edit jobs at once, each into its own reserved place,
// between a call's reserve and its finish. The descriptor is used only
// under descriptorMutex: shared by the writes, alone by the journal's
// creation and by finish and putBack, which close it, so that no write ever
// reaches a descriptor closed (or its number given to another file)
// meanwhile.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <vector>

class EditJournal {
public:
    // A range of the file about to be overwritten, with its current bytes
    // and the bytes that replace them.
    struct Range {
        uint64_t offset;
        uint32_t length;
        const char* old;
        const char* fresh;
    };
    // Bytes of the file an edit call may change, with a digest of what they
    // hold when it begins (digestOf).
    struct Scope {
        uint64_t offset = 0;
        uint64_t length = 0;
        uint64_t digest = 0;
    };
    // The file a journal belongs to.
    struct Owner {
        uint64_t device = 0;
        uint64_t inode = 0;
        uint64_t size = 0;
    };
    static std::string pathFor(const std::string& realFilePath);

    // realFilePath: the file's name with every symbolic link resolved.
    // covered: the bytes of header and node table the journal's head digests.
    EditJournal(std::string realFilePath, uint64_t covered);
    ~EditJournal();
    EditJournal(const EditJournal&) = delete;
    EditJournal& operator=(const EditJournal&) = delete;

    // The next call's scope beyond the header and node table, digested as
    // the call begins; it goes into the head of the journal the call's
    // first change creates, and is forgotten when the call ends. Ignored
    // while a call has a journal.
    void setScope(std::vector<Scope> scope);
    // Takes the place of the ranges' entries at the journal's end, creating
    // the journal (naming the file of fileDescriptor as it is now, and the
    // scope) at the call's first change; false (printed) when that failed,
    // and then nothing of the change may be written. Under the owner's lock.
    bool reserve(int fileDescriptor, const Range* ranges, int count, uint64_t& at);
    // Writes the ranges' entries, in one write, into the place reserve
    // gave; any thread, descriptorMutex shared. False (printed) when that failed, and then
    // nothing of the change may be written.
    bool write(uint64_t at, const Range* ranges, int count);
    // The edit call ended with every change in place: the journal goes.
    void finish();
    // The edit call stopped: puts back every range it changed, newest first,
    // and removes the journal. False (printed) when the journal does not
    // prove to be the file's or a range could not go back; the journal then
    // stays for the next opening.
    bool putBack(int fileDescriptor);
    bool active() const;
    // The header and node table bytes that a journal made from now on
    // digests (known once the header is read).
    void setCovered(uint64_t bytes) { covered = bytes; }

    // Offsets of the first and one past the last byte in which a and b
    // differ; equal when they do not. A node's change is often only part of
    // its bytes (a record's count, the points after the first deleted one),
    // and only the bytes that change are journalled and written.
    static void differingRange(const char* a, const char* b, size_t size, size_t& first, size_t& last);
    // The digest a scope range holds now, read through piece (kept by the
    // caller from range to range); false, with failure saying why, when it
    // cannot be read.
    static bool digestOf(int fileDescriptor, uint64_t offset, uint64_t length, uint64_t& digest,
                         std::vector<char>& piece, std::string& failure);

private:
    // Removes the journal's name when it still names this descriptor's file.
    static void removeName(const std::string& journalPath, int journalDescriptor);

    // Caller holds descriptorMutex alone: forgets the scope and closes the
    // journal, removing its name first when asked.
    void closeLocked(bool remove);

    std::string journalPath;
    uint64_t covered;
    std::vector<Scope> scope;  // the call's, for its journal's head
    mutable std::shared_mutex descriptorMutex;
    int descriptor = -1;  // guarded by descriptorMutex
    uint64_t end = 0;  // where the next reserved region goes
};
