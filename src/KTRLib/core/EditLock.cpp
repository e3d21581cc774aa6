#include "core/EditLock.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/ContentLock.h"

namespace {

// The registry of locks that have a descriptor: a list linked through the
// locks themselves, so that the forked child walks it without allocating.
// Both are constant-initialised: openings made by other globals'
// constructors, and closed by their destructors, find them usable.
std::mutex registryMutex;
EditLock* firstLock = nullptr;  // guarded by registryMutex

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
// takes to read a journal) before it leaves the file to that reader and
// opens it read-only.
constexpr auto LOOK_WAIT = std::chrono::seconds(5);

}  // namespace

EditLock::Taken EditLock::take(const std::string& path, const FileIdentity& file) {
    release();
    if (!openRegistered(path)) return Taken::Failed;
    if (!FileIdentity::ofDescriptor(descriptor).sameFileAs(file)) {
        release();
        errno = ESTALE;
        return Taken::Failed;
    }
    const auto giveUp = std::chrono::steady_clock::now() + LOOK_WAIT;
    int why;
    Taken taken = Taken::Failed;
    for (;;) {
        struct flock lock = wholeFile(F_WRLCK);
        if (::fcntl(descriptor, F_OFD_SETLK, &lock) == 0) return Taken::Yes;
        why = errno;
        if (why != EAGAIN && why != EACCES) break;
        // Only editors hold it exclusively; a shared hold is a reader's
        // look, which ends soon.
        struct flock found = wholeFile(F_WRLCK);
        if (::fcntl(descriptor, F_OFD_GETLK, &found) != 0) break;
        if (found.l_type != F_UNLCK)  // else gone meanwhile
            taken = found.l_type == F_WRLCK ? Taken::HeldByEditor : Taken::HeldByReader;
        if (taken == Taken::HeldByEditor || std::chrono::steady_clock::now() >= giveUp) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    release();
    errno = why;
    return taken;
}

bool EditLock::openRegistered(const std::string& path) {
    // Once per process, at its first lock: the child of a fork closes its
    // copies of every registered descriptor, with the registry held from
    // before the fork, so that none is half registered then. Only close()
    // runs in the child: it may have been forked from a process of many
    // threads.
    static const bool forkHandled =
        ::pthread_atfork([] { registryMutex.lock(); }, [] { registryMutex.unlock(); },
                         [] {
                             closeInForkedChild();
                             registryMutex.unlock();
                         }) == 0;
    (void)forkHandled;
    std::lock_guard<std::mutex> registry(registryMutex);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd == -1) return false;
    descriptor = fd;
    previous = nullptr;
    next = firstLock;
    if (firstLock != nullptr) firstLock->previous = this;
    firstLock = this;
    return true;
}

void EditLock::release() {
    std::lock_guard<std::mutex> registry(registryMutex);
    if (descriptor == -1) return;
    ::close(descriptor);
    descriptor = -1;
    if (previous != nullptr) previous->next = next;
    if (next != nullptr) next->previous = previous;
    if (firstLock == this) firstLock = next;
    previous = next = nullptr;
}

void EditLock::closeInForkedChild() {
    // The child's copy of a descriptor shares the parent's description:
    // closing it drops only the child's reference, so the parent keeps its
    // lock, and the lock ends when the parent closes its own.
    for (EditLock* lock = firstLock; lock != nullptr;) {
        EditLock* following = lock->next;
        ::close(lock->descriptor);
        lock->descriptor = -1;
        lock->previous = lock->next = nullptr;
        lock = following;
    }
    firstLock = nullptr;
}

bool EditLock::lookWithoutEditor(int fd) {
    struct flock lock = wholeFile(F_RDLCK);
    return fd != -1 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void EditLock::endLook(int fd) {
    struct flock lock = wholeFile(F_UNLCK);
    if (fd != -1) ::fcntl(fd, F_OFD_SETLK, &lock);
}
