#pragma once
// A writable file mapping that can grow while other threads use it.
//
// The file is mapped in fixed 256 MiB segments, each mapped whole even when
// the file is shorter: a page past the end of the file must not be touched,
// but once ftruncate has grown the file the same addresses become usable.
// So growing never moves a segment, and bytes handed out or being copied by
// another thread stay where they are. Only copies in and out are offered;
// both check the range against the file's current length.
//
// Threads: write and read may run on many threads at once (on disjoint
// bytes, which the callers guarantee). reserve grows the file under the
// growth mutex and publishes the new length last (release), so a reader of
// the length (acquire) also sees the segments that cover it. create and
// close run while no other thread uses the object.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class GrowableFileMap {
public:
    static constexpr int SEGMENT_SHIFT = 28;  // 256 MiB a segment
    static constexpr int64_t SEGMENT_SIZE = int64_t(1) << SEGMENT_SHIFT;
    static constexpr int64_t MAX_SEGMENTS = 16384;  // 4 TiB a file

    GrowableFileMap();
    ~GrowableFileMap();
    GrowableFileMap(const GrowableFileMap&) = delete;
    GrowableFileMap& operator=(const GrowableFileMap&) = delete;

    // Creates the file (truncating an existing one) with size zero bytes and
    // maps it writable. False, with the system's reason in lastError, when
    // the file cannot be created, sized or mapped; the object is then closed.
    bool create(const std::string& path, int64_t size);
    // Unmaps every segment and closes the file; the file keeps its length.
    void close();
    bool isOpen() const { return fd >= 0; }

    // Makes bytes [0, end) usable, growing the file when it is shorter.
    bool reserve(int64_t end);
    // Copies len bytes to the file at offset, growing it as needed.
    bool write(int64_t offset, const void* src, size_t len);
    // Copies len bytes from the file at offset; false when they lie (even
    // partly) beyond the end of the file.
    bool read(int64_t offset, void* dst, size_t len) const;
    int64_t size() const { return fileSize.load(std::memory_order_acquire); }
    const std::string& lastError() const { return error; }

private:
    bool mapSegment(int64_t index);  // growth mutex held
    template <typename Copy>
    void forEachPiece(int64_t offset, size_t len, Copy copy) const;

    int fd = -1;
    std::atomic<int64_t> fileSize{0};
    std::unique_ptr<std::atomic<char*>[]> segments;
    std::mutex growMutex;  // guards growing the file and mapping segments
    std::string error;
};
