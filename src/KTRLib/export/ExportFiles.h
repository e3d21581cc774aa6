#pragma once
// The files of one voxel export (the model and, for OBJ, its material and
// texture). Every file is started through this object, beside its path;
// only when the export ends with all of them written whole (finish answers
// true) are they put at their paths, one after another, each keeping the
// file it replaces aside until all are in place. When one cannot be put in
// place, those put there before it are taken back: the export leaves all
// of its files or none, and the files at its paths as they were.
// Otherwise the destructor removes every file it started, so that a failed
// export leaves no file cut off or empty behind.
//
// Threads: one export, on the calling host thread.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class OutputFile;

class ExportFiles {
public:
    ExportFiles();
    ~ExportFiles();
    ExportFiles(const ExportFiles&) = delete;
    ExportFiles& operator=(const ExportFiles&) = delete;

    // Starts the file for path; null when it cannot be created (failure()
    // says why).
    std::ostream* open(const std::string& path);
    // A whole file in one piece; false when it could not be started.
    bool write(const std::string& path, const unsigned char* bytes, size_t size);
    // Records a failure that is not a file's (a texture that cannot be
    // encoded): finish then answers false.
    void fail(const std::string& reason);
    // Closes every file and, when each one was written whole, puts them at
    // their paths; true when all are there. False when none is: the files
    // at the paths are as they were, unless aftermath() says otherwise.
    bool finish();
    // "<path>: <reason>" of the first failure; empty when none failed.
    const std::string& failure() const { return firstFailure; }
    // What a failed export left at its paths, for its message.
    std::string aftermath() const;

private:
    void noteFailure(const OutputFile& file);
    // Takes back the files put in place before files[failed].
    void takeBack(size_t failed);
    void noteNotTakenBack(const OutputFile& file);

    std::vector<std::unique_ptr<OutputFile>> files;
    std::string firstFailure;
    std::string notTakenBack;  // the paths takeBack could not give back, and what is there
};
