#pragma once
// A file opened read-only with one shared, read-only view.

#include "core/base_mmf.h"

namespace memory_mapped_file {

class read_only_mmf : public base_mmf {
public:
    explicit read_only_mmf(const char* path = nullptr, bool map_all = true);
    // A null path does nothing; an open file is closed first. A failed open
    // leaves nothing open and nothing mapped (errno tells why).
    void open(const char* path, bool map_all = true);
    // Maps [offset, offset + size); size 0, or a range past the end, maps to
    // the end of the file. An offset at or past the end maps nothing.
    void map(uint64_t offset = 0, uint64_t size = 0);
    // Maps the whole file as a private copy: its bytes may be changed in
    // memory (to show an older state of some ranges) without touching the
    // file. Nothing is mapped when that fails.
    void map_private_copy();
};

}  // namespace memory_mapped_file
