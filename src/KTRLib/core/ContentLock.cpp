#include "core/ContentLock.h"

#include <fcntl.h>

#include <cerrno>

namespace {

struct flock imageOf(short type, uint64_t offset, uint64_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(ContentLock::MIRROR + offset);
    lock.l_len = off_t(length);
    lock.l_pid = 0;  // required of open file description locks
    return lock;
}

bool waitFor(int fd, struct flock lock) {
    while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0)
        if (errno != EINTR) return false;
    return true;
}

}  // namespace

bool ContentLock::holdForWriting(int fd, uint64_t offset, uint64_t length) {
    return fd != -1 && waitFor(fd, imageOf(F_WRLCK, offset, length));
}

bool ContentLock::holdForReading(int fd, uint64_t offset, uint64_t length) {
    if (fd == -1) return false;
    for (;;) {
        struct flock lock = imageOf(F_RDLCK, offset, length);
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        // A writer holds part of the range: wait for it, unless it is an
        // edit lock that reaches into the image, which is held for as long
        // as its opening is open.
        struct flock found = imageOf(F_RDLCK, offset, length);
        if (::fcntl(fd, F_OFD_GETLK, &found) != 0) return false;
        if (found.l_type == F_UNLCK) continue;  // gone meanwhile
        if (uint64_t(found.l_start) < MIRROR) return false;
        return waitFor(fd, imageOf(F_RDLCK, offset, length));
    }
}

void ContentLock::release(int fd, uint64_t offset, uint64_t length) {
    if (fd == -1) return;
    struct flock lock = imageOf(F_UNLCK, offset, length);
    ::fcntl(fd, F_OFD_SETLK, &lock);
}
