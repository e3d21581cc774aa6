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
// A process that forks without exec would hand its child a copy of the
// descriptor, and with it the description and its lock, which would then
// outlive the parent's close for as long as the child lives: the parent's
// own next opening would find the file held. So every descriptor that holds
// or is about to hold the lock is kept in a registry, and the child closes
// its copies as it is born (a pthread_atfork handler; the parent keeps its
// lock). The child's lock is then gone: held() answers false there, and an
// opening whose lock is gone writes nothing. A forked child makes no engine
// call at all (core/ForkedChild.h).
//
// Threads: taken by the opening's openFile, before the opening is shared
// and with no engine lock held (taking it may wait, see take); released by
// its closeFile, which another thread's selection or edit call may still
// hold the opening through (FileMemoryMap waits for an edit call that has
// written the file to end first), or by the destructor. The registry and every
// registered lock's descriptor change under the registry's mutex, which a
// fork holds from before it starts until after the child's copies are
// closed, so that a child never inherits a descriptor the registry missed.

#include <string>

#include "core/FileIdentity.h"

class EditLock {
public:
    // HeldByEditor: another opening has the file open for editing.
    // HeldByReader: a reader's look (lookWithoutEditor) did not end in
    // time; such a look lasts as long as reading a journal, so one held for
    // longer is held by a program that is not running on.
    enum class Taken { Yes, HeldByEditor, HeldByReader, Failed };

    EditLock() = default;
    ~EditLock() { release(); }
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;

    // Opens path for writing and takes the lock, when path is the file
    // `file`, waiting at most a few seconds for readers' looks and not at
    // all for an editor; Failed (errno set) when it could not be opened, is
    // another file, or the lock could not be asked for.
    Taken take(const std::string& path, const FileIdentity& file);
    void release();
    // Whether this opening holds the lock: false before take, after release,
    // and in a child forked while it was held.
    bool held() const { return descriptor != -1; }
    // For a reader that must decide from one look whether the file is being
    // edited: holds a shared lock over the same range on fd, so that no
    // editor can start until endLook; false (nothing held) when an editor
    // holds the file or the lock cannot be asked for. An editor that tries
    // meanwhile waits a few seconds for the look to end, then opens the file
    // read-only (HeldByReader).
    static bool lookWithoutEditor(int fd);
    static void endLook(int fd);
    // The descriptor the lock is held on, never mapped; -1 when not held.
    int handle() const { return descriptor; }

private:
    // Opens path for the lock and registers the descriptor, as one step
    // under the registry's mutex; false (errno set) when it cannot be opened.
    bool openRegistered(const std::string& path);
    static void closeInForkedChild();

    int descriptor = -1;
    // Links of the registry of locks with a descriptor (guarded by its mutex).
    EditLock* previous = nullptr;
    EditLock* next = nullptr;
};
