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

#include <cstdint>

class ContentLock {
public:
    static constexpr uint64_t MIRROR = uint64_t(1) << 62;

    // Waits for every reader of an overlapping range, then holds it; length
    // 0 holds every byte from offset on. False (nothing held) when the lock
    // cannot be asked for.
    static bool holdForWriting(int fd, uint64_t offset, uint64_t length);
    // Waits for a writer of an overlapping range, then holds it shared.
    // False (nothing held) when the lock cannot be asked for, or when the
    // file is held whole by an editor that locks no ranges (a build before
    // these locks): waiting for that editor could last for as long as it is
    // open.
    static bool holdForReading(int fd, uint64_t offset, uint64_t length);
    static void release(int fd, uint64_t offset, uint64_t length);
};
