#include "core/FileMemoryMap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include "core/ContentLock.h"
#include "core/EditCall.h"
#include "core/EditLock.h"
#include "core/EnginePools.h"
#include "core/FileTransfer.h"
#include "core/JournalRecovery.h"
#include "core/Message.h"
#include "core/Utf8.h"
// The byte source fills the header it is handed; the header class itself
// depends on nothing in this layer.
#include "format/KTRHeader.h"

using namespace memory_mapped_file;

// Taken in 64 bits so that no offset from a file can wrap past the end.
bool FileMemoryMap::insideMapping(uint64_t mapped, long long at, int size) {
    return at >= 0 && size >= 0 && uint64_t(at) <= mapped && uint64_t(size) <= mapped - uint64_t(at);
}

FileMemoryMap::~FileMemoryMap() {
    closeMapping();
    if (lockDescriptor != -1) ::close(lockDescriptor);
}

void FileMemoryMap::openFile(const std::wstring& path, bool writable, long long size) {
    std::string narrow = toUtf8(path);
    fileSize = size;
    errno = 0;
    if (writable) {
        writableMap.open(narrow.c_str(), if_exists_map_all, if_doesnt_exist_create);
        // A file that can be read but not written is still worth showing.
        if (!writableMap.is_open() && (errno == EACCES || errno == EROFS || errno == EPERM)) writable = false;
    }
    int opened = errno;
    const std::string real = realPathOf(narrow);
    if (writable && writableMap.is_open() && !takeForEditing(narrow, real)) {
        writableMap.close();
        writable = false;
    }
    if (!writable) {
        readOnly = true;
        errno = 0;
        readOnlyMap.open(narrow.c_str(), true);
        opened = errno;
        // One look decides: while it lasts no editor can start, so a journal
        // read under it is never a live edit's.
        const int fd = readOnlyMap.file_handle();
        if (readOnlyMap.is_open() && !real.empty() && EditLock::lookWithoutEditor(fd)) {
            showBeforeUnfinishedEdit(real);
            EditLock::endLook(fd);
        }
        if (readOnlyMap.is_open()) lockDescriptor = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    content = sharedContentOf(getIdentity());
    if (readOnly && readOnlyMap.is_open()) content->readers.fetch_add(1);
    std::printf("%s\n", std::strerror(opened));
}

std::string FileMemoryMap::realPathOf(const std::string& path) {
    // The journal lies beside the file itself, whichever symbolic links
    // led to it, so that every name of the file finds it.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string real(resolved);
    std::free(resolved);
    return real;
}

bool FileMemoryMap::takeForEditing(const std::string& path, const std::string& real) {
    const int fd = writableMap.file_handle();
    const Identity opened = getIdentity();
    if (real.empty() || !FileIdentity::atPath(real).sameFileAs(opened)) {
        printMessage(path + " moved while it was being opened; it is opened read-only");
        return false;
    }
    // Held for as long as this opening is open. Another opening that holds
    // it, in this process or another, is editing the file: its journal
    // covers an edit in progress and must not be put back, and two openings
    // writing one file in place would each undo the other.
    switch (editLock.take(real, opened)) {
        case EditLock::Taken::Yes:
            break;
        case EditLock::Taken::HeldByEditor:
            printMessage(path + " is open for editing in another opening or program; it is opened read-only, each "
                                "node as that opening has left it when the node is read");
            return false;
        case EditLock::Taken::HeldByReader:
            heldByReader(path);
            return false;
        case EditLock::Taken::Failed:
            printMessage(path + " could not be locked for editing (" + std::strerror(errno) +
                         "); it is opened read-only");
            return false;
    }
    // An edit that was killed is undone before a byte is read, under the
    // lock, so that no live edit's journal is ever put back. A journal that
    // cannot be checked or put back keeps the file read-only.
    // Readers elsewhere see each node either before or after the put-back;
    // one that holds a node for longer than a read takes holds up only this
    // opening's editing.
    JournalRecovery::Found found;
    {
        const ContentLock::Writing wholeImage(editLock.handle(), {{0, 0}});
        if (!wholeImage.held()) {
            editLock.release();
            heldByReader(path);
            return false;
        }
        found = JournalRecovery::recover(fd, real);
    }
    if (found == JournalRecovery::Found::Unusable) {
        editLock.release();
        return false;
    }
    journal = std::make_unique<EditJournal>(real, KTRHeader::HEADER_LENGTH);
    return true;
}

void FileMemoryMap::heldByReader(const std::string& path) {
    printMessage(path + " is held by a reader in another opening or program that has not let go of it in time; it is "
                        "opened read-only");
}

std::shared_ptr<FileMemoryMap::SharedContent> FileMemoryMap::sharedContentOf(const Identity& id) {
    if (!id.valid) return std::make_shared<SharedContent>();
    static std::mutex registryMutex;
    static std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<SharedContent>> registry;
    std::lock_guard<std::mutex> lock(registryMutex);
    // Files that no opening holds any more are forgotten: a long session
    // opens many files, and a later file may take a freed inode number.
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    auto& slot = registry[{id.device, id.inode}];
    std::shared_ptr<SharedContent> found = slot.lock();
    if (!found) slot = found = std::make_shared<SharedContent>();
    return found;
}

std::shared_ptr<void> FileMemoryMap::holdContent(const Span* ranges, int count) {
    if (!content) return nullptr;
    struct Hold {
        std::shared_ptr<SharedContent> state;
        std::shared_lock<std::shared_mutex> here;
        int fd = -1;
        std::vector<Span> ranges;  // the images held, each released exactly
        ~Hold() {
            for (const Span& range : ranges) ContentLock::release(fd, range.offset, range.length);
        }
    };
    // The locks die with the returned handle; the handle keeps the state.
    auto hold = std::make_shared<Hold>();
    hold->state = content;
    hold->here = std::shared_lock<std::shared_mutex>(content->lock);
    // A private copy is this opening's own; the file is another program's
    // to change only when it is read through, until it is closed.
    bool shared;
    {
        std::shared_lock<std::shared_mutex> lock(mapMutex);
        shared = readOnly && !readOnlyPrivate && readOnlyMap.is_open();
    }
    if (shared) {
        hold->fd = lockDescriptor;
        for (int i = 0; i < count; ++i)
            if (ranges[i].length > 0 && ContentLock::holdForReading(hold->fd, ranges[i].offset, ranges[i].length))
                hold->ranges.push_back(ranges[i]);
    }
    return hold;
}

void FileMemoryMap::showBeforeUnfinishedEdit(const std::string& realPath) {
    // Only a journal of this very file, left by an opening that is gone, is
    // shown undone; a live editor's journal covers an edit in progress, and
    // the file is shown as that editor last left it. Read one change at a
    // time, newest first, into a private copy of the mapping.
    const uint64_t mapped = getMappedSize();
    JournalRecovery::viewBefore(
        readOnlyMap.file_handle(), realPath,
        [this] {
            readOnlyMap.map_private_copy();
            if (!readOnlyMap.data()) return false;
            readOnlyPrivate = true;
            return true;
        },
        [this, mapped](uint64_t offset, const char* bytes, size_t size) {
            if (insideMapping(mapped, static_cast<long long>(offset), static_cast<int>(size)))
                std::memcpy(readOnlyMap.data() + offset, bytes, size);
        });
    if (readOnlyPrivate)
        printMessage(realPath + " has an edit that did not finish; it is shown as it was before that edit");
}

void FileMemoryMap::closeFile() {
    {
        // Cut off part way, a call's later nodes would write nothing while
        // its journal went with the close: the file would keep part of the
        // call. It ends first; its jobs need none of the locks held here.
        std::unique_lock<std::mutex> journalLock(journalMutex);
        closing = true;
        while (editCallWritingLocked()) {
            if (callEnded.wait_for(journalLock, std::chrono::milliseconds(50)) == std::cv_status::no_timeout)
                continue;
            // A call that left without ending (an exception escaped it)
            // never will: when no selection, editing or history call runs,
            // the journal is that call's, and is ended below. Never waited
            // for here, so the lock order is kept.
            if (!PointNodes::processing_mutex.try_lock()) continue;
            PointNodes::processing_mutex.unlock();
            break;
        }
    }
    closeMapping();
}

void FileMemoryMap::closeMapping() {
    std::unique_lock<std::shared_mutex> lock(mapMutex);
    {
        std::unique_lock<std::shared_mutex> writing = excludeReadersHere();
        std::lock_guard<std::mutex> journalLock(journalMutex);
        finishEditLocked();
        // Closed with no call in progress, so these are only a call's that
        // never ended; their writers may be gone.
        editEnds.clear();
    }
    treeStructure = nullptr;
    if (readOnlyMap.is_open()) {
        readOnlyMap.close();
        if (content) content->readers.fetch_sub(1);
    }
    if (writableMap.is_open()) writableMap.close();
    editLock.release();
}

const char* FileMemoryMap::mappedBytes() const {
    return readOnly ? readOnlyMap.data() : writableMap.data();
}

uint64_t FileMemoryMap::getMappedSize() const {
    const base_mmf& map = readOnly ? static_cast<const base_mmf&>(readOnlyMap) : writableMap;
    return map.data() && map.offset() == 0 ? map.mapped_size() : 0;
}

bool FileMemoryMap::readData(char* destination, long long, long long byteLocation, int size) {
    std::shared_lock<std::shared_mutex> lock(mapMutex);
    if (!insideMapping(getMappedSize(), byteLocation, size)) return false;
    if (size <= 0) return true;
    // A pread, not a copy from the mapping: on tmpfs even reading a hole of
    // a sparse file through a shared mapping takes a block, and a full disk
    // answers that with SIGBUS; pread reads a hole as zeros, or fails.
    const int fd = readOnly ? readOnlyMap.file_handle() : writableMap.file_handle();
    if (readOnly && readOnlyPrivate) {
        std::memcpy(destination, mappedBytes() + byteLocation, size_t(size));
        return true;
    }
    return FileTransfer::readAt(fd, destination, size_t(size), uint64_t(byteLocation));
}

void FileMemoryMap::saveData(const char* source, long long byteLocation, int size) {
    const Write write{byteLocation, source, size};
    saveChange(&write, 1);
}

void FileMemoryMap::readHeader(KTRHeader* header) {
    const int headerLength = int(header->getHeaderLength());
    std::unique_ptr<char[]> bytes(new char[headerLength]());
    readData(bytes.get(), 0, 0, headerLength);
    header->setHeaderData(bytes.get());
    treeStructure = nullptr;

    // Sizes from the file are untrusted: computed in 64 bits and held against
    // the mapping, so that a huge node count can neither wrap nor read past it.
    uint64_t size;
    int64_t nodes = header->getNodeCount();
    if (header->getVersion() == KTRHeader::VERSION_VOXEL_MODEL)
        size = header->getReserved() & 0xFFFFFFFFu;
    else if (nodes < 0)
        return;
    else
        size = uint64_t(nodes) * (header->getVersion() == KTRHeader::VERSION_MORTON ? 21 : 14) +
               uint64_t(headerLength);
    if (size < uint64_t(headerLength) || size > getMappedSize()) return;
    treeStructure = const_cast<char*>(mappedBytes());
    // What a journal of this file digests to know the file again.
    if (journal) journal->setCovered(size);
}

FileMemoryMap::Identity FileMemoryMap::getIdentity() const {
    return FileIdentity::ofDescriptor(readOnly ? readOnlyMap.file_handle() : writableMap.file_handle());
}

bool FileMemoryMap::keepsMappedSize() const {
    struct stat st;
    const int fd = readOnly ? readOnlyMap.file_handle() : writableMap.file_handle();
    return fd != -1 && ::fstat(fd, &st) == 0 && uint64_t(st.st_size) == getMappedSize();
}

FileMemoryMap::Identity FileMemoryMap::identityOf(const std::wstring& path) {
    return FileIdentity::atPath(toUtf8(path));
}
