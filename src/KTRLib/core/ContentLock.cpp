#include "core/ContentLock.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct flock imageOf(short type, uint64_t offset, uint64_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(ContentLock::MIRROR + offset);
    lock.l_len = off_t(length);
    lock.l_pid = 0;  // required of open file description locks
    return lock;
}

bool busy(int error) { return error == EAGAIN || error == EACCES; }

// The kernel has no timed wait for these locks: asked again and again, more
// rarely the longer it takes, until the deadline. Readers hold their ranges
// for one node's read, so a writer finds the gap between two readers.
bool tryUntil(int fd, struct flock lock, Clock::time_point deadline, const std::atomic<bool>* stop = nullptr) {
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        struct flock asked = lock;
        if (::fcntl(fd, F_OFD_SETLK, &asked) == 0) return true;
        if (errno == EINTR) continue;
        if (!busy(errno) || Clock::now() >= deadline || (stop != nullptr && stop->load())) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

}  // namespace

bool ContentLock::holdForReading(int fd, uint64_t offset, uint64_t length) {
    if (fd == -1) return false;
    const auto deadline = Clock::now() + WAIT;
    for (;;) {
        struct flock lock = imageOf(F_RDLCK, offset, length);
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if (!busy(errno)) return false;
        // A writer holds part of the range: wait for it, unless it is an
        // edit lock that reaches into the image, which is held for as long
        // as its opening is open.
        struct flock found = imageOf(F_RDLCK, offset, length);
        if (::fcntl(fd, F_OFD_GETLK, &found) != 0) return false;
        if (found.l_type == F_UNLCK) continue;  // gone meanwhile
        if (uint64_t(found.l_start) < MIRROR) return false;
        return tryUntil(fd, imageOf(F_RDLCK, offset, length), deadline);
    }
}

void ContentLock::release(int fd, uint64_t offset, uint64_t length) {
    if (fd == -1) return;
    struct flock lock = imageOf(F_UNLCK, offset, length);
    ::fcntl(fd, F_OFD_SETLK, &lock);
}

ContentLock::Writing::Writing(int fd, std::vector<Range> wanted, const std::atomic<bool>* stop) : fd(fd) {
    if (fd == -1) return;
    // Locks of one description merge, and releasing one range would release
    // the part another shares: only disjoint ranges are held.
    std::sort(wanted.begin(), wanted.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
    for (const Range& range : wanted) {
        if (!ranges.empty()) {
            Range& last = ranges.back();
            if (last.length == 0) break;  // already holds every byte from its start on
            if (range.offset <= last.offset + last.length) {
                last.length = range.length == 0 ? 0 : std::max(last.length, range.offset + range.length - last.offset);
                continue;
            }
        }
        ranges.push_back(range);
    }
    const auto deadline = Clock::now() + WAIT;
    size_t locked = 0;
    while (locked < ranges.size() &&
           tryUntil(fd, imageOf(F_WRLCK, ranges[locked].offset, ranges[locked].length), deadline, stop))
        ++locked;
    holding = locked == ranges.size();
    if (holding) return;
    for (size_t i = 0; i < locked; ++i) release(fd, ranges[i].offset, ranges[i].length);
    ranges.clear();
}

ContentLock::Writing::~Writing() {
    for (const Range& range : ranges) release(fd, range.offset, range.length);
}
