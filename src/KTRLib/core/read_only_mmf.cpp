/*
 * Opens the file read-only with O_CLOEXEC, records its size once, and maps through map_view_ with
 * ranges clamped to the file's end.
 */
#include "core/read_only_mmf.h"

#include <fcntl.h>

namespace memory_mapped_file {

read_only_mmf::read_only_mmf(const char* path, bool map_all) { open(path, map_all); }

void read_only_mmf::open(const char* path, bool map_all) {
    if (!path) return;
    close();
    file_handle_ = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file_handle_ == -1) return;
    file_size_ = query_file_size_();
    if (map_all) map(0, 0);
}

void read_only_mmf::map(uint64_t offset, uint64_t size) {
    unmap();
    if (offset >= file_size_) return;
    // With a file of 100 bytes, offset 40 and size 80, the size becomes 60.
    if (size == 0 || size >= file_size_ - offset) size = file_size_ - offset;
    map_view_(offset, size, false);
}

void read_only_mmf::map_private_copy() {
    unmap();
    // An empty file maps nothing, as map_view_ skips zero sizes.
    if (file_size_ > 0) map_view_(0, file_size_, false, true);
}

}  // namespace memory_mapped_file
