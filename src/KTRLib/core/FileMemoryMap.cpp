#include "core/FileMemoryMap.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "core/FileTransfer.h"
#include "core/Message.h"
#include "core/Utf8.h"
// The byte source fills the header it is handed; the header class itself
// depends on nothing in this layer.
#include "format/KTRHeader.h"

using namespace memory_mapped_file;

namespace {
// Whether [at, at + size) lies wholly inside a mapping of `mapped` bytes;
// taken in 64 bits so that no offset from a file can wrap past the end.
bool insideMapping(uint64_t mapped, long long at, int size) {
    return at >= 0 && size >= 0 && uint64_t(at) <= mapped && uint64_t(size) <= mapped - uint64_t(at);
}
}  // namespace

FileMemoryMap::~FileMemoryMap() { closeFile(); }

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
    if (writable && writableMap.is_open()) {
        // An edit that was killed is undone before a byte is read. When
        // that fails the file is shown read-only, as it was before that edit.
        if (EditJournal::replay(writableMap.file_handle(), narrow)) {
            journal = std::make_unique<EditJournal>(narrow);
        } else {
            writableMap.close();
            writable = false;
        }
    }
    if (!writable) {
        readOnly = true;
        errno = 0;
        readOnlyMap.open(narrow.c_str(), true);
        opened = errno;
        if (readOnlyMap.is_open()) showBeforeUnfinishedEdit(narrow);
    }
    content = sharedContentOf(getIdentity());
    std::printf("%s\n", std::strerror(opened));
}

std::shared_ptr<FileMemoryMap::SharedContent> FileMemoryMap::sharedContentOf(const Identity& id) {
    if (!id.valid) return std::make_shared<SharedContent>();
    static std::mutex registryMutex;
    static std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<SharedContent>> registry;
    std::lock_guard<std::mutex> lock(registryMutex);
    auto& slot = registry[{id.device, id.inode}];
    std::shared_ptr<SharedContent> found = slot.lock();
    if (!found) slot = found = std::make_shared<SharedContent>();
    return found;
}

uint64_t FileMemoryMap::changeMark() { return content ? content->changes.load() : 0; }

std::shared_ptr<void> FileMemoryMap::holdContent() {
    if (!content) return nullptr;
    // The lock dies with the returned handle; the handle keeps the state.
    auto state = content;
    auto* held = new std::shared_lock<std::shared_mutex>(state->lock);
    return std::shared_ptr<void>(held, [state](void* p) { delete static_cast<std::shared_lock<std::shared_mutex>*>(p); });
}

void FileMemoryMap::showBeforeUnfinishedEdit(const std::string& path) {
    const std::vector<EditJournal::Entry> entries = EditJournal::read(path);
    if (entries.empty()) return;
    readOnlyMap.map_private_copy();
    if (!readOnlyMap.data()) return;
    readOnlyPrivate = true;
    const uint64_t mapped = getMappedSize();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (insideMapping(mapped, static_cast<long long>(it->offset), static_cast<int>(it->bytes.size())))
            std::memcpy(readOnlyMap.data() + it->offset, it->bytes.data(), it->bytes.size());
    printMessage(path + " has an edit that did not finish; it is shown as it was before that edit");
}

void FileMemoryMap::closeFile() {
    std::unique_lock<std::shared_mutex> lock(mapMutex);
    {
        std::lock_guard<std::mutex> journalLock(journalMutex);
        finishEditLocked();
    }
    treeStructure = nullptr;
    if (readOnlyMap.is_open()) readOnlyMap.close();
    if (writableMap.is_open()) writableMap.close();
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

bool FileMemoryMap::saveChange(const Write* writes, int count) {
    std::shared_lock<std::shared_mutex> lock(mapMutex);
    if (readOnly || !writableMap.data() || !journal || count <= 0) return false;
    std::vector<EditJournal::Range> ranges;
    for (int i = 0; i < count; ++i) {
        if (writes[i].size <= 0 || !insideMapping(getMappedSize(), writes[i].byteLocation, writes[i].size))
            return false;
        ranges.push_back({uint64_t(writes[i].byteLocation), uint32_t(writes[i].size)});
    }
    const int fd = writableMap.file_handle();
    // Each job writes only its own node's ranges: reading their old bytes
    // and writing the new ones need no lock; only the journal is shared.
    EditJournal::Unit unit;
    const bool prepared = EditJournal::prepare(fd, ranges.data(), count, unit);
    {
        std::lock_guard<std::mutex> journalLock(journalMutex);
        if (editFailed || journalNeeded) return false;
        if (!prepared || !journal->append(unit)) {
            editFailed = true;
            return false;
        }
    }
    std::unique_lock<std::shared_mutex> writing(content->lock);
    content->changes.fetch_add(1);
    for (int i = 0; i < count; ++i) {
        if (FileTransfer::writeAt(fd, writes[i].source, size_t(writes[i].size), ranges[size_t(i)].offset)) continue;
        const std::string why = std::strerror(errno);
        std::lock_guard<std::mutex> journalLock(journalMutex);
        printError("An edit stopped: its bytes could not be written to the file: " + why);
        // The old bytes go back at once where the disk lets them; where it
        // does not, the journal still holds them for the next opening.
        for (int j = i; j >= 0; --j) {
            const EditJournal::Unit::Kept& old = unit.kept[size_t(j)];
            if (!FileTransfer::writeAt(fd, unit.bytes.data() + old.at, old.length, old.offset)) journalNeeded = true;
        }
        if (journalNeeded) printError("The file keeps its journal; opening it again undoes the edit");
        editFailed = true;
        return false;
    }
    return true;
}

bool FileMemoryMap::finishEdit() {
    std::shared_lock<std::shared_mutex> lock(mapMutex);
    std::lock_guard<std::mutex> journalLock(journalMutex);
    return finishEditLocked();
}

bool FileMemoryMap::finishEditLocked() {
    editFailed = false;
    if (!journal || !writableMap.is_open()) return true;
    // A change whose old bytes could not be put back is undone only by the
    // journal: it stays, and this opening writes nothing more.
    if (journalNeeded) return journal->abandon(), false;
    // A journal that stays because the file could not be synced is the only
    // record of that edit: the next edit must not start it afresh.
    if (!journal->finish(writableMap.file_handle())) journalNeeded = true;
    return !journalNeeded;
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
}

FileMemoryMap::Identity FileMemoryMap::getIdentity() const {
    Identity id;
    int fd = readOnly ? readOnlyMap.file_handle() : writableMap.file_handle();
    struct stat st;
    if (fd != -1 && ::fstat(fd, &st) == 0) id = {uint64_t(st.st_dev), uint64_t(st.st_ino), true};
    return id;
}

FileMemoryMap::Identity FileMemoryMap::identityOf(const std::wstring& path) {
    Identity id;
    struct stat st;
    if (::stat(toUtf8(path).c_str(), &st) == 0) id = {uint64_t(st.st_dev), uint64_t(st.st_ino), true};
    return id;
}
