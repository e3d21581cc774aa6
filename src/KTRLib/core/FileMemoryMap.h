#pragma once
// A local KTR file mapped whole into memory: reads and writes are plain
// copies from and to the mapping, with no system call per node.
//
// Threads: openFile and readHeader run while nothing else uses the object.
// readData and saveData hold mapMutex shared for their copy (any number at
// once; saveData writes one node's bytes per call); closeFile takes it
// exclusively, so closePointCloud can close the mapping while an edit that
// keeps the file alive still runs: the edit's later reads fail and its writes
// do nothing, and nothing touches a mapping that is gone. The mapping does
// not change while the file is open. A file cut short by another process while mapped can still fault on
// access (SIGBUS); the engine cannot guard against that.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "core/PointCloudFile.h"
#include "core/read_only_mmf.h"
#include "core/writable_mmf.h"

class FileMemoryMap : public PointCloudFile {
public:
    // The identity of a file on its file system; two paths name the same file
    // exactly when both parts agree.
    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool valid = false;
        bool sameFileAs(const Identity& other) const {
            return valid && other.valid && device == other.device && inode == other.inode;
        }
    };

    FileMemoryMap() = default;
    ~FileMemoryMap() override;

    bool isReadOnly() override { return readOnly; }
    // Opens writable when asked; when the file exists but cannot be written
    // (permissions, read-only file system) it is opened read-only instead and
    // isReadOnly answers true. Prints the system's text for the open's result.
    void openFile(const std::wstring& path, bool writable, long long size) override;
    void closeFile() override;
    void setEnabled(bool enabled) override { this->enabled = enabled; }
    // False, copying nothing, for a range not wholly inside the mapped file.
    bool readData(char* destination, long long nodeIndex, long long byteLocation, int size) override;
    void saveData(const char* source, long long byteLocation, int size) override;
    // Leaves the tree-structure buffer null when the file is shorter than the
    // header or than the node table the header names.
    void readHeader(KTRHeader* header) override;
    bool isNetwork() override { return false; }
    char* getTreeStructure() override { return treeStructure.get(); }

    bool isEnabled() const { return enabled; }
    // Bytes of the mapped file; 0 when nothing is mapped.
    uint64_t getMappedSize() const;
    // Device and inode of the open file.
    Identity getIdentity() const;
    // Device and inode of the file at a path, without opening it.
    static Identity identityOf(const std::wstring& path);

private:
    const char* mappedBytes() const;

    bool readOnly = false;
    std::unique_ptr<char[]> treeStructure;
    bool enabled = true;
    memory_mapped_file::read_only_mmf readOnlyMap;
    memory_mapped_file::writable_mmf writableMap;
    long long fileSize = 0;
    std::shared_mutex mapMutex;
};
