#include "builder/GrowableFileMap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace {
// Space is allocated ahead of the writes, an eighth of what is held already
// at a time, between these bounds: few calls for a large build, little
// held back at the end of a small one or on a nearly full disk.
constexpr int64_t MIN_ALLOCATION_STEP = int64_t(1) << 20;
constexpr int64_t MAX_ALLOCATION_STEP = int64_t(64) << 20;
}  // namespace

GrowableFileMap::GrowableFileMap() : segments(new std::atomic<char*>[MAX_SEGMENTS]) {
    for (int64_t i = 0; i < MAX_SEGMENTS; ++i) segments[i].store(nullptr, std::memory_order_relaxed);
}

GrowableFileMap::~GrowableFileMap() { close(); }

bool GrowableFileMap::open(const std::string& path) {
    close();
    error.clear();
    createdByOpen = false;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        createdByOpen = true;
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "Not a regular file";
        close();
        return false;
    }
    return true;
}

FileMemoryMap::Identity GrowableFileMap::identity() const { return FileIdentity::ofDescriptor(fd); }

bool GrowableFileMap::truncate(int64_t size) {
    std::lock_guard<std::mutex> lock(growMutex);
    if (fd < 0) return false;
    if (size < 0) size = 0;
    if (size > MAX_SEGMENTS * SEGMENT_SIZE) {
        error = "file would exceed the largest mapping";
        return false;
    }
    // Cut to nothing first: the old contents' blocks are given back and the
    // new length is one hole.
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, size) != 0) {
        error = std::strerror(errno);
        return false;
    }
    allocated.store(0, std::memory_order_release);
    fileSize.store(size, std::memory_order_release);
    return true;
}

bool GrowableFileMap::create(const std::string& path, int64_t size) {
    if (open(path) && truncate(size)) return true;
    close();
    return false;
}

std::function<void()> GrowableFileMap::detach() {
    std::vector<char*> mapped;
    for (int64_t i = 0; i < MAX_SEGMENTS; ++i)
        if (char* p = segments[i].exchange(nullptr)) mapped.push_back(p);
    const int file = fd;
    fd = -1;
    allocated.store(0, std::memory_order_release);
    fileSize.store(0, std::memory_order_release);
    return [mapped, file] {
        for (char* p : mapped) ::munmap(p, SEGMENT_SIZE);
        if (file >= 0) ::close(file);
    };
}

void GrowableFileMap::close() { detach()(); }

void GrowableFileMap::closeLater() {
    std::function<void()> release = detach();
    try {
        std::thread(release).detach();
    } catch (const std::system_error&) {
        release();  // no thread to be had: here, then
    }
}

bool GrowableFileMap::mapSegment(int64_t index) {
    if (segments[index].load(std::memory_order_relaxed)) return true;
    void* p = ::mmap(nullptr, SEGMENT_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, index * SEGMENT_SIZE);
    if (p == MAP_FAILED) {
        error = std::strerror(errno);
        return false;
    }
    // Every page the builders touch is new, and the kernel's readahead
    // would fill megabytes of neighbouring pages with zeros on each first
    // touch, in large slow steps: we want exactly the page that is written.
    ::madvise(p, SEGMENT_SIZE, MADV_RANDOM);
    segments[index].store(static_cast<char*>(p), std::memory_order_release);
    return true;
}

bool GrowableFileMap::mapSegments(int64_t end) {
    for (int64_t s = 0; s <= (end - 1) >> SEGMENT_SHIFT; ++s)
        if (!mapSegment(s)) return false;
    return true;
}

bool GrowableFileMap::allocate(int64_t from, int64_t to) {
    const int result = ::posix_fallocate(fd, from, to - from);
    if (result != 0) {
        error = std::strerror(result);
        return false;
    }
    return true;
}

bool GrowableFileMap::reserve(int64_t end) {
    if (end <= allocated.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(growMutex);
    if (fd < 0) return false;
    const int64_t have = allocated.load(std::memory_order_relaxed);
    if (end <= have) return true;
    const int64_t limit = MAX_SEGMENTS * SEGMENT_SIZE;
    if (end > limit) {
        error = "file would exceed the largest mapping";
        return false;
    }
    const int64_t step = std::min(std::max(have / 8, MIN_ALLOCATION_STEP), MAX_ALLOCATION_STEP);
    int64_t target = std::min(std::max(end, have + step), limit);
    // Segments first, then the allocated length: whoever sees the length
    // sees them. On a nearly full disk the step ahead may not fit where the
    // bytes asked for still do.
    if (!mapSegments(target)) return false;
    if (!allocate(have, target)) {
        if (target == end || !allocate(have, end)) return false;
        target = end;
    }
    // Allocating past the end lengthens the file.
    if (target > fileSize.load(std::memory_order_relaxed)) fileSize.store(target, std::memory_order_release);
    allocated.store(target, std::memory_order_release);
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

bool GrowableFileMap::writeThrough(int64_t offset, const void* src, size_t len) {
    // Below this a page or two are copied, which the mapping does cheaper
    // than a system call.
    constexpr size_t THROUGH_FROM = 64 << 10;
    if (len < THROUGH_FROM) return write(offset, src, len);
    // Reserved first: the bytes then have disk space, and the file's length
    // stays the allocated prefix that reserve keeps.
    if (offset < 0 || !reserve(offset + int64_t(len))) return false;
    const char* from = static_cast<const char*>(src);
    while (len > 0) {
        const ssize_t n = ::pwrite(fd, from, len, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::lock_guard<std::mutex> lock(growMutex);
            error = n < 0 ? std::strerror(errno) : "the file took no more bytes";
            return false;
        }
        from += n;
        offset += n;
        len -= size_t(n);
    }
    return true;
}

std::string GrowableFileMap::growthError() {
    std::lock_guard<std::mutex> lock(growMutex);
    return error;
}

bool GrowableFileMap::read(int64_t offset, void* dst, size_t len) const {
    // Only what was allocated was ever written; a hole is not read (on some
    // file systems even a read fault on one needs a free page).
    if (offset < 0 || offset + int64_t(len) > allocatedSize()) return false;
    char* to = static_cast<char*>(dst);
    forEachPiece(offset, len, [to](char* at, size_t done, size_t piece) { std::memcpy(to + done, at, piece); });
    return true;
}
