#pragma once
// One undo backup file: raw node blocks appended one after the other, no
// header (a version-17 block whose records a deletion moved is followed by
// the ids of its points; see HistoryItem). Written while a step records (or
// while an undo records the inverse), read back when the step is applied.
//
// A file is created exclusively (O_EXCL): a name that exists already, made
// by another process sharing the folder or left from an earlier run, is
// skipped for the next number, so no recorder overwrites another's blocks.
//
// Threads: not synchronised; the undo history serialises appends with its
// item mutex and reads happen on the one undo job.

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

class BackupFile {
public:
    ~BackupFile();
    BackupFile(const BackupFile&) = delete;
    BackupFile& operator=(const BackupFile&) = delete;

    // folder + "/undo_" + n for the next free n of counter (each name
    // tried takes a number). Null when no file can be made.
    static std::unique_ptr<BackupFile> create(const std::string& folder, std::atomic<int>& counter);
    static std::unique_ptr<BackupFile> openForReading(const std::string& path);

    // Appends size bytes; returns the block's start, or -1 when the file
    // failed now or before (then it stays failed and nothing more is written).
    long long append(const unsigned char* data, size_t size);
    // Reads exactly size bytes at position; false when they are not all
    // there. Positioned reads: several threads may read one file at once.
    bool read(long long position, unsigned char* out, size_t size);
    // Flushes and closes; a failed flush marks the file failed.
    void close();
    bool failed() const { return broken; }
    // Why the file failed ("No space left on device"); empty while it has not.
    std::string failure() const;
    // The file's length on disk now; -1 when it cannot be asked.
    long long size() const;
    const std::string& path() const { return name; }

private:
    BackupFile(std::FILE* stream, std::string name);

    std::FILE* stream;
    std::string name;
    long long length = 0;
    bool broken = false;
    int error = 0;  // errno of the first failure; 0 when it gave none
};
