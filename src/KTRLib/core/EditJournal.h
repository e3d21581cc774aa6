#pragma once
// The journal that keeps an edited KTR file recoverable while its bytes are
// rewritten in place: "<file>-journal" beside the file.
//
// No order of writes makes every in-place change safe (a version-17
// deletion moves records within a node, and a node's data and its record
// are two writes), so before any byte of a change is overwritten its old
// bytes are appended here. Not synced: the page cache orders these writes
// before the in-place ones for every reader, and a killed process loses
// neither. An entry is: "KJE1", the file offset
// (8 bytes), the length (4 bytes), the old bytes, then an FNV-1a checksum
// (8 bytes) over offset, length and bytes; all little-endian. The journal
// is removed once the edit call's new bytes are synced. A journal found when
// the file is opened again belongs to an edit that never finished: its whole
// entries are put back (newest first), which returns every node it touched
// to its state before that edit; a torn last entry was never followed by an
// in-place write and is discarded.
//
// Threads: one journal per open writable file; its owner serialises append,
// finish and abandon (FileMemoryMap's journal mutex); prepare is free.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class EditJournal {
public:
    struct Entry {
        uint64_t offset = 0;
        std::vector<char> bytes;
    };
    // A range of the file about to be overwritten.
    struct Range {
        uint64_t offset;
        uint32_t length;
    };

    static std::string pathFor(const std::string& filePath);

    explicit EditJournal(std::string filePath);
    ~EditJournal();
    EditJournal(const EditJournal&) = delete;
    EditJournal& operator=(const EditJournal&) = delete;

    // One change's entries, and where in them each range's old bytes lie.
    struct Unit {
        struct Kept {
            uint64_t offset;
            size_t at;
            uint32_t length;
        };
        std::vector<Kept> kept;
        std::vector<char> bytes;
    };
    // Reads the current bytes of every range of fileDescriptor into unit,
    // with no state of its own touched (any thread, no lock); false, printed,
    // when they cannot be read.
    static bool prepare(int fileDescriptor, const Range* ranges, int count, Unit& unit);
    // Appends a prepared unit, creating the journal when it is the first;
    // false (printed) when that failed, and then nothing of the change may
    // be written.
    bool append(const Unit& unit);
    // Syncs the file and removes the journal: the edit call's changes are
    // all in place. False when the sync failed (the journal then stays, so
    // the next opening undoes the edit).
    bool finish(int fileDescriptor);
    // Closes the journal and leaves it on disk for the next opening.
    void abandon();
    bool active() const { return descriptor != -1; }

    // The whole entries of the journal beside filePath, oldest first; empty
    // when there is none. *readable (when given) is false when a journal is
    // there but could not be read whole.
    static std::vector<Entry> read(const std::string& filePath, bool* readable = nullptr);
    // Puts back the whole entries of a journal left by an edit that never
    // finished, syncs the file and removes the journal. True when there was
    // nothing to do or all went back; false (printed) otherwise.
    static bool replay(int fileDescriptor, const std::string& filePath);

private:
    std::string journalPath;
    int descriptor = -1;
};
