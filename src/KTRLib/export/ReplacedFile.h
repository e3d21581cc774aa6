#pragma once
// The file at a path that an export is about to replace. It is kept under a
// name of its own beside the path ("<path>.previous", or ".previous.N" when
// that name is taken) until every file of the export is in place: then it
// is dropped; when a later file of the export cannot be put in place, it is
// put back, so that the export leaves either all of its files or none of
// them, with the earlier files as they were.
//
// The file is kept by a second link, so that the path holds the earlier
// file until the new one replaces it in one rename; only where the file
// system has no links is it moved aside by a rename that never replaces a
// file. A process killed before the end leaves the kept file beside the
// path: the user's file itself under a second name (with a second link it is
// the very same file, not a copy), never a loss of it.
//
// Threads: one export, on the calling host thread.

#include <string>

class ReplacedFile {
public:
    // Keeps whatever is at path; true also when nothing is there (there is
    // then nothing to keep). False, with error() set, when the file cannot
    // be kept, or when a folder is at path (an export never replaces one).
    bool keep(const std::string& path);
    // Whether a file was kept.
    bool holdsFile() const { return !kept.empty(); }
    // Puts the kept file back at its path, replacing the new file there.
    // False, with error() set, when it cannot: it stays under keptName().
    bool putBack();
    // The new file never took the path: a file moved aside returns, a
    // second link goes. False, with error() set, when a moved file cannot
    // return: it stays under keptName().
    bool release();
    // Removes the kept file (the export is in place).
    void drop();
    const std::string& keptName() const { return kept; }
    // errno of the last failure.
    int error() const { return failure; }

private:
    std::string path;
    std::string kept;  // empty while nothing is kept
    bool moved = false;
    int failure = 0;
};
