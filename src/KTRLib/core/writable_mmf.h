#pragma once
// A file opened read-write with one shared, writable view; mapping past the
// end grows the file first.

#include "core/base_mmf.h"

namespace memory_mapped_file {

// What a writable open does with a file that exists.
enum mmf_exists_mode {
    if_exists_fail = 0,
    if_exists_just_open = 1,
    if_exists_map_all = 2,
    if_exists_truncate = 3,
};
// What it does when the file is missing.
enum mmf_doesnt_exist_mode {
    if_doesnt_exist_fail = 0,
    if_doesnt_exist_create = 1,
};

class writable_mmf : public base_mmf {
public:
    writable_mmf() = default;
    writable_mmf(const char* path, mmf_exists_mode exists_mode, mmf_doesnt_exist_mode doesnt_exist_mode);
    // A null path does nothing; an open file is closed first. Created files
    // get permission bits 0644. In if_exists_map_all a non-empty file is
    // mapped whole; an empty or new file is opened but not mapped.
    void open(const char* path, mmf_exists_mode exists_mode, mmf_doesnt_exist_mode doesnt_exist_mode);
    // Maps [offset, offset + size), growing the file when the range runs past
    // its end; size 0 maps to the end. Nothing is mapped when growing fails.
    void map(uint64_t offset = 0, uint64_t size = 0);
    // Writes the view back synchronously; true when nothing is mapped.
    bool flush();
};

}  // namespace memory_mapped_file
