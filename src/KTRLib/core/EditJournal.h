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
// Layout, all little-endian. A head that names the file the journal belongs
// to: "KJF2", device (8), inode (8), file size (8), the length of the
// header and node table (8), an FNV digest of those bytes as they were when
// the edit call began (8), and a checksum of the head (8). Then entries:
// "KJE1", the file offset (8), the length (4), the old bytes, and a checksum
// (8) over offset, length and bytes. A journal covers one edit call: it is
// made at the call's first change and removed when the call ends.
//
// A journal found when the file is opened belongs to an edit that never
// finished, and is put back (newest entry first, so a range kept twice ends
// with its oldest bytes) only when it names that very file: the same device,
// inode and size, and a header and node table that, with the journal's
// entries put back, digest to what they were when the edit began. A journal
// of another file (one that stood at the path before a build replaced it,
// one copied beside it) is never put back. A torn last entry was never
// followed by its in-place write and is dropped. A journal without a head
// (written before journals named their file) cannot be checked and is never
// put back either; the caller keeps it and does not write the file.
//
// Threads: one journal per writable opening, and at most one writable
// opening of a file at a time (its edit lock); the opening serialises
// reserve, finish and putBack (FileMemoryMap's journal mutex); write runs
// from many edit jobs at once, each into its own reserved place, between a
// call's reserve and its finish.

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
    // A range of the file about to be overwritten, with its current bytes.
    struct Range {
        uint64_t offset;
        uint32_t length;
        const char* old;
    };
    // The file a journal belongs to.
    struct Owner {
        uint64_t device = 0;
        uint64_t inode = 0;
        uint64_t size = 0;
        uint64_t covered = 0;  // header and node table bytes the digest covers
        uint64_t digest = 0;
        bool operator==(const Owner& other) const {
            return device == other.device && inode == other.inode && size == other.size &&
                   covered == other.covered && digest == other.digest;
        }
    };
    enum class Found {
        Nothing,   // no journal, or one that holds no change
        Undone,    // its edit was put back and the journal removed
        Foreign,   // it names another file: left where it is, not used
        Unusable,  // it cannot be read or checked, or put back: kept
    };

    static std::string pathFor(const std::string& realFilePath);

    // realFilePath: the file's name with every symbolic link resolved.
    // covered: the bytes of header and node table the journal's head digests.
    EditJournal(std::string realFilePath, uint64_t covered);
    ~EditJournal();
    EditJournal(const EditJournal&) = delete;
    EditJournal& operator=(const EditJournal&) = delete;

    // Takes the place of the ranges' entries at the journal's end, creating
    // the journal (naming the file of fileDescriptor as it is now) at the
    // call's first change; false (printed) when that failed, and then
    // nothing of the change may be written. Under the owner's lock.
    bool reserve(int fileDescriptor, const Range* ranges, int count, uint64_t& at);
    // Writes the ranges' old bytes into the place reserve gave; any thread,
    // no lock. False (printed) when that failed, and then nothing of the
    // change may be written.
    bool write(uint64_t at, const Range* ranges, int count);
    // The edit call ended with every change in place: the journal goes.
    void finish();
    // The edit call stopped: puts back every range it changed, newest first,
    // and removes the journal. False (printed) when a range could not go
    // back; the journal then stays for the next opening.
    bool putBack(int fileDescriptor);
    bool active() const { return descriptor != -1; }
    // The header and node table bytes that a journal made from now on
    // digests (known once the header is read).
    void setCovered(uint64_t bytes) { covered = bytes; }

    // Offsets of the first and one past the last byte in which a and b
    // differ; equal when they do not. A node's change is often only part of
    // its bytes (a record's count, the points after the first deleted one),
    // and only the bytes that change are journalled and written.
    static void differingRange(const char* a, const char* b, size_t size, size_t& first, size_t& last);

    // The file of fileDescriptor as the journal's head would name it.
    static bool ownerOf(int fileDescriptor, uint64_t covered, Owner& owner);
    // For an opening that holds the file's edit lock: puts back the journal
    // beside realFilePath when it belongs to the file, and says what it found
    // (printed, except Nothing).
    static Found recover(int fileDescriptor, const std::string& realFilePath);
    // The entries of the journal beside realFilePath when it belongs to the
    // file of fileDescriptor; empty otherwise.
    static std::vector<Entry> entriesFor(int fileDescriptor, const std::string& realFilePath);

private:
    struct Contents;
    static Contents load(const std::string& journalPath);
    static bool belongs(int fileDescriptor, const Contents& contents);
    static bool writeBack(int fileDescriptor, const std::vector<Entry>& entries);
    // Removes the journal's name when it still names this descriptor's file.
    static void removeName(const std::string& journalPath, int journalDescriptor);

    std::string journalPath;
    uint64_t covered;
    int descriptor = -1;
    uint64_t end = 0;  // where the next reserved entry goes
};
