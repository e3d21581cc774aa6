#pragma once
// The lock that marks a file as open for editing: an advisory write lock
// over the whole file on an open file description (F_OFD_SETLK), held by
// every writable opening for as long as it is open. It belongs to the
// description, not the process, so two openings in one process exclude each
// other as two processes do, and it ends when the description is closed,
// also when the process is killed. Processes that do not ask for it (other
// programs) are not held off by it.

class EditLock {
public:
    // Takes the lock on fd (open for writing) without waiting; false when
    // another description holds it, or it cannot be taken.
    static bool take(int fd);
    // Whether another description holds the lock on the file of fd.
    static bool heldElsewhere(int fd);
};
