#pragma once
// The lock that marks a file as open for editing: an advisory write lock
// over every byte a file can hold on an open file description (F_OFD_SETLK;
// the bytes past those are ContentLock's), held by
// every writable opening for as long as it is open. It belongs to the
// description, not the process, so two openings in one process exclude each
// other as two processes do, and it ends when the description is closed,
// also when the process is killed. Processes that do not ask for it (other
// programs) are not held off by it.
//
// The lock is taken on a description of its own that is never mapped: a
// mapping keeps its description open until the process's memory is torn
// down, which for a killed process with several threads ends after its
// parent has been told it is gone, so a lock on the mapped description
// would outlive the process that held it.
//
// Threads: taken and released by the opening's openFile and closeFile,
// which run while nothing else uses the opening.

#include <string>

#include "core/FileIdentity.h"

class EditLock {
public:
    enum class Taken { Yes, HeldElsewhere, Failed };

    EditLock() = default;
    ~EditLock() { release(); }
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;

    // Opens path for writing and takes the lock without waiting, when path
    // is the file `file`; Failed (errno set) when it could not be opened, is
    // another file, or the lock could not be asked for.
    Taken take(const std::string& path, const FileIdentity& file);
    void release();
    // Whether another description holds the lock on the file of fd.
    static bool heldElsewhere(int fd);
    // For a reader that must decide from one look whether the file is being
    // edited: holds a shared lock over the same range on fd, so that no
    // editor can start until endLook; false (nothing held) when an editor
    // holds the file or the lock cannot be asked for. An editor that tries
    // meanwhile waits for the look to end.
    static bool lookWithoutEditor(int fd);
    static void endLook(int fd);
    // The descriptor the lock is held on, never mapped; -1 when not held.
    int handle() const { return descriptor; }

private:
    int descriptor = -1;
};
