#pragma once
// A writable file mapping that can grow while other threads use it.
//
// The file is mapped in fixed 256 MiB segments, each mapped whole even when
// the file is shorter: a page past the end of the file must not be touched,
// but once the file has grown the same addresses become usable. So growing
// never moves a segment, and bytes handed out or being copied by another
// thread stay where they are. Only copies in and out are offered; both
// check the range against the file's current length.
//
// Disk space is allocated for real (posix_fallocate) before a byte is
// written, as a prefix of the file that grows in steps: a page of a sparse
// file first touched through a mapping on a full disk kills the process
// with SIGBUS, whereas a failed allocation is an error we can report.
//
// Threads: write and read may run on many threads at once (on disjoint
// bytes, which the callers guarantee). reserve grows the file under the
// growth mutex and publishes the new allocated length last (release), so a
// reader of it (acquire) also sees the segments that cover it. open,
// truncate and close run while no other thread uses the object.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/FileMemoryMap.h"

class GrowableFileMap {
public:
    static constexpr int SEGMENT_SHIFT = 28;  // 256 MiB a segment
    static constexpr int64_t SEGMENT_SIZE = int64_t(1) << SEGMENT_SHIFT;
    static constexpr int64_t MAX_SEGMENTS = 16384;  // 4 TiB a file

    GrowableFileMap();
    ~GrowableFileMap();
    GrowableFileMap(const GrowableFileMap&) = delete;
    GrowableFileMap& operator=(const GrowableFileMap&) = delete;

    // Opens the file for writing, creating it when it does not exist, and
    // leaves its contents as they are. False, with the system's reason in
    // lastError, when it cannot be opened.
    bool open(const std::string& path);
    // Whether open created the file (it did not exist before).
    bool created() const { return createdByOpen; }
    // Device and inode of the open file.
    FileMemoryMap::Identity identity() const;
    // Empties the open file and gives it a length of size zero bytes, none
    // of them allocated yet, and maps it writable. False, with the reason
    // in lastError, when it cannot be sized or mapped.
    bool truncate(int64_t size);
    // open, then truncate; the object is closed again when either fails.
    bool create(const std::string& path, int64_t size);
    // Unmaps every segment and closes the file; the file keeps its length.
    void close();
    // As close, but the unmapping and closing happen on a thread of their
    // own; the object is closed at once and may be opened again.
    void closeLater();
    bool isOpen() const { return fd >= 0; }

    // Makes bytes [0, end) usable: allocated on disk, growing the file when
    // it is shorter. False when the space cannot be had (a full disk).
    bool reserve(int64_t end);
    // Copies len bytes to the file at offset, growing it as needed.
    bool write(int64_t offset, const void* src, size_t len);
    // The same for bytes that this process will not read back through the
    // mapping soon (the output's point data): a large copy goes through the
    // file instead. Copying into pages never mapped before costs a page
    // fault every 4 KiB, and with many threads appending at once the faults
    // queued on the process's address-space lock; the page cache is the
    // same, so the mapping still sees the bytes.
    bool writeThrough(int64_t offset, const void* src, size_t len);
    // Copies len bytes from the file at offset; false when they lie (even
    // partly) beyond the allocated bytes.
    bool read(int64_t offset, void* dst, size_t len) const;
    int64_t size() const { return fileSize.load(std::memory_order_acquire); }
    // Bytes from the start of the file that are allocated on disk.
    int64_t allocatedSize() const { return allocated.load(std::memory_order_acquire); }
    const std::string& lastError() const { return error; }
    // As lastError, for a failure of reserve, write or writeThrough, which
    // may run on other threads: read under the growth mutex.
    std::string growthError();

private:
    // Leaves the object closed and returns what unmaps the segments and
    // closes the file it held.
    std::function<void()> detach();
    bool mapSegment(int64_t index);  // growth mutex held
    bool mapSegments(int64_t end);   // growth mutex held: segments covering [0, end)
    bool allocate(int64_t from, int64_t to);  // growth mutex held
    template <typename Copy>
    void forEachPiece(int64_t offset, size_t len, Copy copy) const;

    int fd = -1;
    bool createdByOpen = false;
    std::atomic<int64_t> fileSize{0};
    std::atomic<int64_t> allocated{0};  // bytes [0, allocated) have disk space
    std::unique_ptr<std::atomic<char*>[]> segments;
    std::mutex growMutex;  // guards growing the file and mapping segments
    std::string error;
};
