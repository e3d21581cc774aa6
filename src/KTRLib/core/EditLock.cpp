#include "core/EditLock.h"

#include <fcntl.h>

namespace {

struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however the file grows
    lock.l_pid = 0;  // required of open file description locks
    return lock;
}

}  // namespace

bool EditLock::take(int fd) {
    struct flock lock = wholeFile(F_WRLCK);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool EditLock::heldElsewhere(int fd) {
    // A read lock is what this opening would take to read: it conflicts
    // only with a writer's lock.
    struct flock lock = wholeFile(F_RDLCK);
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}
