#pragma once
// One file an export writes, through a buffered stream that, unlike a file
// stream, keeps the reason of the first write that failed. After a failure
// nothing more is written: the stream goes bad, so the rest of the export
// costs no disk traffic. The bytes go to "<path>.partial" beside the path
// and replace a file already at the path only when published, so that an
// export that fails leaves the user's earlier file as it was. The file it
// replaced is kept aside until the export's other files are in place too,
// so that a published file can still be taken back.
//
// Threads: one writer.

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "export/ReplacedFile.h"

class OutputFile : private std::streambuf {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False when the file could not be created; failure() says why.
    bool isOpen() const { return fd >= 0; }
    std::ostream& stream() { return out; }
    // Writes what is buffered and closes the file; false when any byte of
    // it did not reach the file.
    bool close();
    // Puts the closed, whole file at its path, keeping the file it replaces
    // aside; false (failure() says why) when it could not be put there, with
    // the path as it was unless pathAsItWas() says otherwise.
    bool publish();
    // False when a failed publish or unpublish could not give the path
    // back; whatIsLeft() then says what is there.
    bool pathAsItWas() const { return backError == 0; }
    // Takes a published file back: the file it replaced returns to the path,
    // or, where there was none, the new file is removed. False when the path
    // could not be given back; whatIsLeft() then says what is there.
    bool unpublish();
    // Removes the replaced file kept aside: the export stands.
    void settle();
    // When the path was not given back: where the earlier file is, or that
    // the path holds the new file.
    std::string whatIsLeft() const;
    // Removes what was written, unless published (as destruction does).
    void discard();
    // Why the file failed ("No space left on device"); empty while it has not.
    std::string failure() const;
    const std::string& path() const { return name; }

private:
    int overflow(int c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;
    // Writes the buffered bytes; false once the file has failed.
    bool drain();
    bool writeAll(const char* data, size_t size);

    std::string name;
    std::string partial;  // where the bytes go until published
    ReplacedFile replaced;  // what was at the path, while published and not settled
    int backError = 0;      // errno of a failed unpublish
    int fd = -1;
    bool failed = false;
    int error = 0;  // errno of the first failure
    std::vector<char> buffer;
    std::ostream out;
};
