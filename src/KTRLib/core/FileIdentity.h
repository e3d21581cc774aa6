#pragma once
// The identity of a file on its file system: two names, or two open
// descriptors, lead to the same file exactly when device and inode agree.
// The one place that compares them, for the openings, the edit lock and the
// journal alike.

#include <sys/stat.h>

#include <cstdint>
#include <string>

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool valid = false;

    bool sameFileAs(const FileIdentity& other) const {
        return valid && other.valid && device == other.device && inode == other.inode;
    }

    static FileIdentity of(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino), true}; }
    // Of an open descriptor; invalid when it cannot be asked.
    static FileIdentity ofDescriptor(int fd) {
        struct stat st;
        return fd != -1 && ::fstat(fd, &st) == 0 ? of(st) : FileIdentity();
    }
    // Of the file a path leads to (symbolic links followed), without opening it.
    static FileIdentity atPath(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? of(st) : FileIdentity();
    }
};
