#pragma once
// The files of one voxel export (the model and, for OBJ, its material and
// texture). Every file is started through this object, beside its path;
// only when the export ends with all of them written whole (finish answers
// true) are they put at their paths. Otherwise the destructor removes every
// file it started, so that a failed export leaves no file cut off or empty
// behind, and the files at its paths as they were.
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
    // their paths; true when all are there.
    bool finish();
    // "<path>: <reason>" of the first failure; empty when none failed.
    const std::string& failure() const { return firstFailure; }

private:
    void noteFailure(const OutputFile& file);

    std::vector<std::unique_ptr<OutputFile>> files;
    std::string firstFailure;
};
