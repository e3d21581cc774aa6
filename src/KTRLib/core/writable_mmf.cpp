/*
 * Turns the two modes into open flags. map grows the file with ftruncate before mapping a range
 * past its end, and flush writes the view's whole pages back.
 */
#include "core/writable_mmf.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace memory_mapped_file {

writable_mmf::writable_mmf(const char* path, mmf_exists_mode exists_mode,
                           mmf_doesnt_exist_mode doesnt_exist_mode) {
    open(path, exists_mode, doesnt_exist_mode);
}

void writable_mmf::open(const char* path, mmf_exists_mode exists_mode,
                        mmf_doesnt_exist_mode doesnt_exist_mode) {
    if (!path) return;
    close();
    bool create = doesnt_exist_mode == if_doesnt_exist_create;
    int flags = O_RDWR | O_CLOEXEC;
    switch (exists_mode) {
    case if_exists_just_open:
    case if_exists_map_all:
        if (create) flags |= O_CREAT;
        break;
    case if_exists_truncate:
        flags |= O_TRUNC | (create ? O_CREAT : 0);
        break;
    // This is if_exists_fail: O_EXCL makes open fail on an existing file.
    default:
        if (!create) return;  // the file must not exist, and may not be made
        flags |= O_CREAT | O_EXCL;
        break;
    }
    file_handle_ = ::open(path, flags, 0644);
    if (file_handle_ == -1) return;
    file_size_ = query_file_size_();
    if (exists_mode == if_exists_map_all && file_size_ > 0) map(0, 0);
}

void writable_mmf::map(uint64_t offset, uint64_t size) {
    unmap();
    // An offset equal to the size is allowed, so a range can start at the end and grow the file.
    if (file_handle_ == -1 || offset > file_size_) return;
    if (size == 0) size = file_size_ - offset;
    // Keeps offset + size from wrapping.
    if (size > UINT64_MAX - offset) return;
    uint64_t end = offset + size;
    // With a file of 100 bytes, map(80, 50) grows the file to 130 before mapping.
    if (end > file_size_) {
        if (::ftruncate(file_handle_, static_cast<off_t>(end)) != 0) return;
        file_size_ = end;
    }
    map_view_(offset, size, true);
}

bool writable_mmf::flush() {
    if (!data_) return true;
    // msync needs a page-aligned start, hence the same delta as the mapping.
    uint64_t delta = offset_ % granularity_;
    return ::msync(data_ - delta, static_cast<size_t>(mapped_size_ + delta), MS_SYNC) == 0;
}

}  // namespace memory_mapped_file
