/*
 * Holds one descriptor and at most one view. map_view_ starts the real mapping on a page boundary
 * and keeps data_ pointing at the byte that was asked for; unmap and close undo this.
 */
#include "core/base_mmf.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace memory_mapped_file {

unsigned int mmf_granularity() { return static_cast<unsigned int>(sysconf(_SC_PAGESIZE)); }

base_mmf::base_mmf() : granularity_(mmf_granularity()) {}

base_mmf::~base_mmf() { close(); }

void base_mmf::unmap() {
    if (data_) {
        // This is the same delta that map_view_ subtracted. With page 4096 and offset 10000, delta
        // is 1808, so munmap starts 1808 bytes before data_.
        uint64_t delta = offset_ % granularity_;
        ::munmap(data_ - delta, static_cast<size_t>(mapped_size_ + delta));
    }
    data_ = nullptr;
    offset_ = 0;
    mapped_size_ = 0;
}

void base_mmf::close() {
    unmap();
    if (file_handle_ != -1) ::close(file_handle_);
    file_handle_ = -1;
    file_size_ = 0;
}

uint64_t base_mmf::query_file_size_() const {
    struct stat st;
    if (file_handle_ == -1 || ::fstat(file_handle_, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

void base_mmf::map_view_(uint64_t offset, uint64_t size, bool writable, bool private_copy) {
    uint64_t delta = offset % granularity_;
    if (size == 0) return;  // mmap refuses empty views
    // A private copy needs write access even when writable is false, so that its pages can be
    // changed in memory.
    int protection = writable || private_copy ? (PROT_READ | PROT_WRITE) : PROT_READ;
    void* p = ::mmap(nullptr, static_cast<size_t>(size + delta), protection, private_copy ? MAP_PRIVATE : MAP_SHARED, file_handle_,
                     static_cast<off_t>(offset - delta));
    if (p == MAP_FAILED) return;
    data_ = static_cast<char*>(p) + delta;
    mapped_size_ = size;
    offset_ = offset;
}

}  // namespace memory_mapped_file
