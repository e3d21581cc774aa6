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
// to and the call's scope: "KJF4", the head's length (8), device (8), inode
// (8), file size (8), the number of scope ranges (8), then for each scope
// range its offset (8), length (8) and a digest (8) of its bytes as they
// were when the edit call began, and a checksum of the head (8); the rest of
// its last page stays empty. The first scope range is the header and node
// table; the others are every byte the call declared it may change (the
// data of the nodes it is to change, which holds the records a version-17
// deletion moves). A head longer than a page is written in two writes, its
// first page last, so that a first page that holds a head has the whole
// head behind it. Then one region for each change a job reserved, each
// starting on a 4096-byte boundary of the journal and written by one write:
// "KJR1", the region's length (8), a checksum (8) of that length and the
// rest of the region's first page; then its entries: the file offset (8),
// the length (4), for each 4096-byte page of the file the range touches a
// digest (8) of the bytes the edit writes there, and the old bytes; last
// "KJRWHOLE" and a checksum (8) of the length and every entry.
//
// Why so: a kill stops a write only at a page boundary, keeping what went
// before it. A region's first page is therefore written whole or not at
// all, so its length is always known; a region cut by a kill has, from some
// page boundary past its first page to the end of its place, nothing (its
// end mark and checksum may lie on both sides of that boundary), and none
// of its bytes went into the file; a region never written (another job's,
// reserved but not yet written when the kill came) is zeros; and the
// journal ends on a page boundary or where a whole region ends. A write
// into the file is cut at a page boundary too, so each page of an entry's
// range holds either its old bytes or the bytes the digest names.
//
// A journal found when the file is opened belongs to an edit that never
// finished. It is put back (newest entry first, so a range kept twice ends
// with its oldest bytes) only when it proves to be the journal of the bytes
// the file holds: the size it names, every page of every entry's range
// holding either its old bytes or the new ones, no entry cut by the kill
// whose new bytes are already in the file, and every scope range, with the
// entries' old bytes laid over it, digesting to what it held when the call
// began. So a journal that lost changes (cut inside or after a change, a
// change zeroed, reduced to its head), a backup copied over the file, or
// another kill's journal fails wherever a change it lacks reached the file.
// Where the file lives (device and inode) proves nothing: a restored backup
// keeps them, and a copy made with its journal has others. A journal that
// fails the proof, is damaged, is no regular file, was written by an
// earlier version or cannot be read through is never written nor removed:
// the caller keeps it and does not write the file. Only a journal of 0
// bytes, one whose first page is empty with nothing past it but the rest of
// a long head (a kill before its head was whole: a change past an empty
// first page is damage), and one whose changes never reached the file and
// whose scope holds its start bytes, are removed; one that cannot be
// removed keeps its file read-only too. A journal is read, proven and put back one change at
// a time: memory follows the largest change and the head, not the journal.
//
// Threads: one journal per writable opening, and at most one writable
// opening of a file at a time (its edit lock); the opening serialises
// setScope, reserve, finish and putBack (FileMemoryMap's journal mutex);
// write runs from many edit jobs at once, each into its own reserved place,
// between a call's reserve and its finish.

#include <cstddef>
#include <cstdint>
#include <functional>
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
    enum class Found {
        Nothing,   // no journal, or one whose call changed nothing
        Undone,    // its edit was put back and the journal removed
        Unusable,  // it cannot be read, is damaged, does not prove to be the file's, or cannot be put back: kept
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
    // gave; any thread, no lock. False (printed) when that failed, and then
    // nothing of the change may be written.
    bool write(uint64_t at, const Range* ranges, int count);
    // The edit call ended with every change in place: the journal goes.
    void finish();
    // The edit call stopped: puts back every range it changed, newest first,
    // and removes the journal. False (printed) when the journal does not
    // prove to be the file's or a range could not go back; the journal then
    // stays for the next opening.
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
    // The digest a scope range holds now, read through piece (kept by the
    // caller from range to range); false, with failure saying why, when it
    // cannot be read.
    static bool digestOf(int fileDescriptor, uint64_t offset, uint64_t length, uint64_t& digest,
                         std::vector<char>& piece, std::string& failure);

    // For an opening that holds the file's edit lock: puts back the journal
    // beside realFilePath when it proves to be the file's, and says what it
    // found (printed, except Nothing).
    static Found recover(int fileDescriptor, const std::string& realFilePath);
    // For a read-only view of the file of fileDescriptor: when the journal
    // beside realFilePath proves to be that file's and holds changes, calls
    // begin, then, when it answers true, put with each change's old bytes,
    // newest first. Prints why a journal could not be read through.
    static void viewBefore(int fileDescriptor, const std::string& realFilePath, const std::function<bool()>& begin,
                           const std::function<void(uint64_t offset, const char* bytes, size_t size)>& put);

private:
    class Contents;
    // Whether the journal's entries can be put back onto the file as it is
    // now (see above); failure says why not.
    static bool proves(int fileDescriptor, const Contents& contents, std::string& failure);
    // Calls put with each entry's old bytes, newest first.
    static bool eachOld(const Contents& contents,
                        const std::function<bool(uint64_t offset, const char* bytes, size_t size)>& put,
                        std::string& failure);
    static bool writeBack(int fileDescriptor, const Contents& contents, std::string& failure);
    // Removes a journal found at an opening; false, said (what: the edit it
    // was of), when it stays.
    static bool removed(const std::string& journalPath, const std::string& realFilePath, const std::string& what);
    // Removes the journal's name when it still names this descriptor's file.
    static void removeName(const std::string& journalPath, int journalDescriptor);

    std::string journalPath;
    uint64_t covered;
    std::vector<Scope> scope;  // the call's, for its journal's head
    int descriptor = -1;
    uint64_t end = 0;  // where the next reserved region goes
};
