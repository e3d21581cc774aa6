#include "builder/GrowableFileMap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

GrowableFileMap::GrowableFileMap() : segments(new std::atomic<char*>[MAX_SEGMENTS]) {
    for (int64_t i = 0; i < MAX_SEGMENTS; ++i) segments[i].store(nullptr, std::memory_order_relaxed);
}

GrowableFileMap::~GrowableFileMap() { close(); }

bool GrowableFileMap::create(const std::string& path, int64_t size) {
    close();
    error.clear();
    if (size < 0) size = 0;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!reserve(size)) {
        close();
        return false;
    }
    return true;
}

void GrowableFileMap::close() {
    for (int64_t i = 0; i < MAX_SEGMENTS; ++i) {
        char* p = segments[i].exchange(nullptr);
        if (p) ::munmap(p, SEGMENT_SIZE);
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
    fileSize.store(0, std::memory_order_release);
}

bool GrowableFileMap::mapSegment(int64_t index) {
    if (segments[index].load(std::memory_order_relaxed)) return true;
    void* p = ::mmap(nullptr, SEGMENT_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, index * SEGMENT_SIZE);
    if (p == MAP_FAILED) {
        error = std::strerror(errno);
        return false;
    }
    // Every page the builders touch is a hole of the file until then, and
    // the kernel's readahead would fill megabytes of neighbouring holes
    // with zeros on each first touch, in large slow steps: we want exactly
    // the page that is written.
    ::madvise(p, SEGMENT_SIZE, MADV_RANDOM);
    segments[index].store(static_cast<char*>(p), std::memory_order_release);
    return true;
}

bool GrowableFileMap::reserve(int64_t end) {
    if (end <= fileSize.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(growMutex);
    if (fd < 0) return false;
    int64_t current = fileSize.load(std::memory_order_relaxed);
    if (end <= current) return true;
    if (end > MAX_SEGMENTS * SEGMENT_SIZE) {
        error = "file would exceed the largest mapping";
        return false;
    }
    // Segments first, then the length: whoever sees the length sees them.
    for (int64_t s = current >> SEGMENT_SHIFT; s <= (end - 1) >> SEGMENT_SHIFT; ++s)
        if (!mapSegment(s)) return false;
    if (::ftruncate(fd, end) != 0) {
        error = std::strerror(errno);
        return false;
    }
    fileSize.store(end, std::memory_order_release);
    return true;
}

template <typename Copy>
void GrowableFileMap::forEachPiece(int64_t offset, size_t len, Copy copy) const {
    size_t done = 0;
    while (done < len) {
        int64_t at = offset + int64_t(done);
        int64_t inSegment = at & (SEGMENT_SIZE - 1);
        size_t piece = size_t(std::min<int64_t>(int64_t(len - done), SEGMENT_SIZE - inSegment));
        char* base = segments[at >> SEGMENT_SHIFT].load(std::memory_order_acquire);
        copy(base + inSegment, done, piece);
        done += piece;
    }
}

bool GrowableFileMap::write(int64_t offset, const void* src, size_t len) {
    if (offset < 0 || !reserve(offset + int64_t(len))) return false;
    const char* from = static_cast<const char*>(src);
    forEachPiece(offset, len, [from](char* at, size_t done, size_t piece) { std::memcpy(at, from + done, piece); });
    return true;
}

bool GrowableFileMap::read(int64_t offset, void* dst, size_t len) const {
    if (offset < 0 || offset + int64_t(len) > size()) return false;
    char* to = static_cast<char*>(dst);
    forEachPiece(offset, len, [to](char* at, size_t done, size_t piece) { std::memcpy(to + done, at, piece); });
    return true;
}
