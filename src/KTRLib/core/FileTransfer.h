#pragma once
// Whole-buffer transfers to and from a file descriptor. A short count from
// read, write, pread or pwrite is only the system's choice of chunk, and an
// interruption is no failure: each call loops until every byte has moved,
// the file ends (reads) or the system refuses (writes).

#include <cstddef>
#include <cstdint>
#include <string>

class FileTransfer {
public:
    // pread until every byte is read; false when the file ends first (errno
    // then 0) or a read fails (errno set).
    static bool readAt(int fd, char* out, size_t size, uint64_t at);
    // Why a readAt failed, as a message says it, from the errno it left
    // (taken before any other call can change it; 0 when the file ended).
    static std::string readFailure(int error);
    // pwrite until every byte is written; false on failure, with errno set
    // (ENOSPC when the system took no byte without saying why).
    static bool writeAt(int fd, const char* in, size_t size, uint64_t at);
    // write at the descriptor's position, otherwise as writeAt.
    static bool writeAll(int fd, const char* in, size_t size);
};
