#pragma once
// Byte-range locks that keep a reader in one program from seeing another
// program's change to a node half made. They are advisory open file
// description locks (F_OFD_SETLK) on an image of the file's bytes placed
// past the end of any file: byte b of the file is guarded by the lock on
// MIRROR + b. The edit lock (EditLock) covers [0, MIRROR), so the two never
// meet: an editor holds its edit lock for as long as it is open, and still
// locks the image of each range it rewrites, exclusively, only while it
// writes it; a reader locks the image of a node's record and data, shared,
// while it reads them together.
//
// Locks of one open file description do not exclude each other, and
// releasing a range releases it for the whole description: every holder
// locks and releases exactly its own ranges, and two threads of one opening
// never hold the same byte at once (a node's ranges are read under its node
// mutex; an editor's jobs write disjoint nodes). Several ranges are locked
// in rising order of offset, by readers and writers alike, so that no two
// holders wait for each other.
//
// The other holder may be another program, stopped in a debugger or by a
// signal, or stuck in its host's code: no wait for it lasts longer than
// WAIT. A writer that cannot lock in time writes nothing (the caller says
// the file is busy); a reader reads without the lock, and may then see a
// node half written by an editor that has stopped mid-write.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

// Offsets past 2^62 must reach the kernel whole.
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits: the locks' image lies past 2^62");

class ContentLock {
public:
    static constexpr uint64_t MIRROR = uint64_t(1) << 62;
    // The longest any holder waits for another's lock. A reader holds a
    // range for one node's read and a writer for one node's write, each
    // far below this: a lock held longer is held by a program that is not
    // running on.
    static constexpr std::chrono::milliseconds WAIT{3000};

    // Waits (at most WAIT) for a writer of an overlapping range, then holds
    // it shared. False (nothing held) when the lock cannot be asked for or
    // was not had in time, or when the file is held whole by an editor that
    // locks no ranges (a build before these locks): waiting for that editor
    // could last for as long as it is open.
    static bool holdForReading(int fd, uint64_t offset, uint64_t length);
    static void release(int fd, uint64_t offset, uint64_t length);

    struct Range {
        uint64_t offset;
        uint64_t length;  // 0: every byte from offset on
    };
    // The write locks of a set of ranges on one descriptor, held all or
    // none, and released (each exactly) when the holder goes: it waits (at
    // most WAIT in all) for every reader of an overlapping range. Not held
    // when a lock cannot be asked for or was not had in time.
    class Writing {
    public:
        // Overlapping and touching ranges are held as one; all are locked
        // in rising order within one WAIT. Gives up at once, holding
        // nothing, once *stop (when given) is set: another writer of the
        // same call has found the file busy.
        Writing(int fd, std::vector<Range> ranges, const std::atomic<bool>* stop = nullptr);
        ~Writing();
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;
        bool held() const { return holding; }

    private:
        int fd;
        std::vector<Range> ranges;  // merged, in rising order
        bool holding = false;
    };
};
