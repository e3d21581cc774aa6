#include "core/FileMemoryMap.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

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
    if (!writable) {
        readOnly = true;
        errno = 0;
        readOnlyMap.open(narrow.c_str(), true);
    }
    std::printf("%s\n", std::strerror(errno));
}

void FileMemoryMap::closeFile() {
    std::unique_lock<std::shared_mutex> lock(mapMutex);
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
    if (size > 0) std::memcpy(destination, mappedBytes() + byteLocation, size_t(size));
    return true;
}

void FileMemoryMap::saveData(const char* source, long long byteLocation, int size) {
    std::shared_lock<std::shared_mutex> lock(mapMutex);
    if (readOnly || !writableMap.data() || size <= 0) return;
    if (!insideMapping(getMappedSize(), byteLocation, size)) return;
    std::memcpy(writableMap.data() + byteLocation, source, size_t(size));
}

void FileMemoryMap::readHeader(KTRHeader* header) {
    const int headerLength = int(header->getHeaderLength());
    std::unique_ptr<char[]> bytes(new char[headerLength]());
    readData(bytes.get(), 0, 0, headerLength);
    header->setHeaderData(bytes.get());
    treeStructure.reset();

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
    treeStructure.reset(new char[size]);
    std::memcpy(treeStructure.get(), mappedBytes(), size_t(size));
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
