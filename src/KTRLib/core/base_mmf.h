#pragma once
// An open file and one mapped view of it, over the POSIX calls.
//
// Threads: opening, mapping and closing run while no other thread uses the
// object; the mapped bytes may then be read from any thread.

#include <cstdint>

namespace memory_mapped_file {

// The system's page size: every view starts at a multiple of it.
unsigned int mmf_granularity();

class base_mmf {
public:
    base_mmf();
    ~base_mmf();
    base_mmf(const base_mmf&) = delete;
    base_mmf& operator=(const base_mmf&) = delete;

    // Unmaps the view, if any.
    void unmap();
    // Unmaps, then closes the descriptor.
    void close();

    bool is_open() const { return file_handle_ != -1; }
    bool is_mapped() const { return data_ != nullptr; }
    char* data() const { return data_; }
    uint64_t offset() const { return offset_; }
    uint64_t mapped_size() const { return mapped_size_; }
    uint64_t file_size() const { return file_size_; }
    int file_handle() const { return file_handle_; }

protected:
    // The open file's size by fstat; 0 when that fails.
    uint64_t query_file_size_() const;
    // Maps delta + size bytes from offset - delta (delta = offset modulo the
    // granularity); on success the view starts at offset. A private view
    // is writable in memory only: its changes never reach the file.
    void map_view_(uint64_t offset, uint64_t size, bool writable, bool private_copy = false);

    char* data_ = nullptr;
    uint64_t offset_ = 0;
    uint64_t mapped_size_ = 0;
    uint64_t file_size_ = 0;
    unsigned int granularity_;
    int file_handle_ = -1;
};

}  // namespace memory_mapped_file
