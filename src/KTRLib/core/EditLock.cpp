#include "core/EditLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/ContentLock.h"

namespace {

struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Every byte a file can hold, however it grows; the image past them
    // belongs to the readers' and writers' range locks.
    lock.l_len = off_t(ContentLock::MIRROR);
    lock.l_pid = 0;  // required of open file description locks
    return lock;
}

// How long an opening waits for readers' looks (each lasts as long as it
// takes to read a journal) before it takes the file to be held.
constexpr auto LOOK_WAIT = std::chrono::seconds(5);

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
    const auto giveUp = std::chrono::steady_clock::now() + LOOK_WAIT;
    int why;
    for (;;) {
        struct flock lock = wholeFile(F_WRLCK);
        if (::fcntl(descriptor, F_OFD_SETLK, &lock) == 0) return Taken::Yes;
        why = errno;
        if (why != EAGAIN && why != EACCES) break;
        // Only editors hold it exclusively; a shared hold is a reader's
        // look, which ends at once.
        struct flock found = wholeFile(F_WRLCK);
        if (::fcntl(descriptor, F_OFD_GETLK, &found) != 0 || found.l_type == F_WRLCK) break;
        if (std::chrono::steady_clock::now() >= giveUp) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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

bool EditLock::lookWithoutEditor(int fd) {
    struct flock lock = wholeFile(F_RDLCK);
    return fd != -1 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void EditLock::endLook(int fd) {
    struct flock lock = wholeFile(F_UNLCK);
    if (fd != -1) ::fcntl(fd, F_OFD_SETLK, &lock);
}
