#include "core/EditLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

EditLock::Taken EditLock::take(const std::string& path, const FileIdentity& file) {
    release();
    descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (descriptor == -1) return Taken::Failed;
    if (!FileIdentity::ofDescriptor(descriptor).sameFileAs(file)) {
        release();
        errno = ESTALE;
        return Taken::Failed;
    }
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(descriptor, F_OFD_SETLK, &lock) == 0) return Taken::Yes;
    const int why = errno;
    release();
    errno = why;
    return why == EAGAIN || why == EACCES ? Taken::HeldElsewhere : Taken::Failed;
}

void EditLock::release() {
    if (descriptor != -1) ::close(descriptor);
    descriptor = -1;
}

bool EditLock::heldElsewhere(int fd) {
    // A read lock is what this opening would take to read: it conflicts
    // only with a writer's lock.
    struct flock lock = wholeFile(F_RDLCK);
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}
