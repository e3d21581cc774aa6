/*
 * Moves whole buffers through pread, pwrite and write, each looping over short counts and retrying
 * on EINTR; a false return leaves errno saying why, with 0 when a read met the end of the file and
 * ENOSPC when a write was taken with nothing moved.
 */
#include "core/FileTransfer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

bool FileTransfer::readAt(int fd, char* out, size_t size, uint64_t at) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The file ended first: no system error to report.
            if (n == 0) errno = 0;
            return false;
        }
        // All three advance together: a 10-byte read answered with 4 then 6 bytes reads its second
        // piece from at+4 into out+4, with size down to 6.
        out += n, size -= size_t(n), at += uint64_t(n);
    }
    return true;
}

std::string FileTransfer::readFailure(int error) {
    return error != 0 ? std::strerror(error) : "the file ends before them";
}

bool FileTransfer::writeAt(int fd, const char* in, size_t size, uint64_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, in, size, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno: the disk took nothing more.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        in += n, size -= size_t(n), at += uint64_t(n);
    }
    return true;
}

bool FileTransfer::writeAll(int fd, const char* in, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, in, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        in += n, size -= size_t(n);
    }
    return true;
}
