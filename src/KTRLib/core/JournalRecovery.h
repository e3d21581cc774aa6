#pragma once
// A journal found when a file is opened belongs to an edit that never
// finished. It is put back (newest entry first, so a range kept twice ends
// with its oldest bytes) only when it proves to be the journal of the bytes
// the file holds (JournalProof). A journal that fails the proof, is
// damaged, is no regular file, was written by an earlier version or cannot
// be read through is never written nor removed: the caller keeps it and
// does not write the file. Only a journal of 0 bytes, one whose first page
// is empty with nothing past it but the rest of a long head (a kill before
// its head was whole: a change past an empty first page is damage), and one
// whose changes never reached the file and whose scope holds its start
// bytes, are removed; one that cannot be removed keeps its file read-only
// too. A journal is read, proven and put back one change at a time.
//
// Threads: recover runs in an opening that holds the file's edit lock and
// every range of it for writing (ContentLock), before the opening is
// shared; viewBefore in a read-only opening under a look that no editor
// holds (EditLock::lookWithoutEditor); writeBack for an edit call's own
// journal with the call's ranges locked for writing (EditJournal::putBack).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class JournalContents;

class JournalRecovery {
public:
    enum class Found {
        Nothing,   // no journal, or one whose call changed nothing
        Undone,    // its edit was put back and the journal removed
        Unusable,  // it cannot be read, is damaged, does not prove to be the file's, cannot be put back or
                   // cannot be removed: kept
    };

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
    // Writes each entry's old bytes back into the file, newest first (only
    // the bytes that differ); false, failure saying why, when one could not.
    static bool writeBack(int fileDescriptor, const JournalContents& contents, std::string& failure);

private:
    // Calls put with each entry's old bytes, newest first.
    static bool eachOld(const JournalContents& contents,
                        const std::function<bool(uint64_t offset, const char* bytes, size_t size)>& put,
                        std::string& failure);
    // Removes a journal found at an opening; false, said (what: the edit it
    // was of), when it stays.
    static bool removed(const std::string& journalPath, const std::string& realFilePath, const std::string& what);
};
