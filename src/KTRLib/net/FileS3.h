#pragma once
// The byte source of a KTR file kept on the cloud service, read with ranged
// HTTPS requests of the content server (RangedReadPool) through a signed URL.
// The file has the local layout (header, node table, point data), so
// isNetwork is false; it is never written.
//
// The header and the node table are fetched once, before the engine lock is
// taken (fetchHeader); their size is taken in 64 bits and held against the
// file's size that the content server reports, so a hostile node count can
// neither wrap nor make a buffer that the table walk overruns, and the tree
// check gets that size to judge every node's data range. Node blocks (all
// but node 0, whose reads are the header, the table and the root's points)
// are kept in dataCache under the name, the node index and a digest of the
// header, the table, the file's size and its validator (ETag or
// Last-Modified); a node read whose reply names another validator is of a
// file stored again meanwhile and fails.
//
// Threads: the constructor, openFile, fetchHeader and readHeader run on the
// loader's thread while nothing else uses the object. readData runs on many
// load jobs at once: it reads fields that no longer change, the atomic
// enabled flag, the cache (its own lock), the pool (its own lock) and the
// node back-off (its own lock).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/PointCloudFile.h"
#include "net/ReadBackoff.h"

class KTRHeader;

class FileS3 : public PointCloudFile {
public:
    // name: the text the host gave (a file name or URL); url: the signed URL
    // the reads use.
    FileS3(std::wstring name, std::string url);
    ~FileS3() override = default;

    bool isReadOnly() override { return true; }
    // Only keeps path as the name: the URL came with the constructor.
    void openFile(const std::wstring& path, bool writable, long long size) override;
    void closeFile() override {}
    void setEnabled(bool enabled) override { this->enabled = enabled; }
    // False for a negative location, a size below 1, a disabled file, a range
    // outside the file, or a read that fails (after which the node is not
    // asked for again until its back-off ends). Node blocks come from
    // dataCache when a block of this size is there, else from the server,
    // and then go into the cache.
    bool readData(char* destination, long long nodeIndex, long long byteLocation, int size) override;
    // Cloud files are never written.
    void saveData(const char*, long long, int) override {}
    // Reads the header and the node table. A header read that fails leaves
    // the header zero, so the loader refuses the cloud. Throws, saying what
    // happened, when the node count (or a model's image) exceeds the node
    // memory budget, when the content server gives no file size or one too
    // small for the table, when the table read fails (with the network's
    // reason), and when the file changed between the two reads (another
    // size, ETag or header).
    void fetchHeader();
    // Fills the header from the fetched bytes (fetching them first when
    // fetchHeader has not run).
    void readHeader(KTRHeader* header) override;
    bool isNetwork() override { return false; }
    char* getTreeStructure() override { return treeStructure.get(); }
    // The file's size as the content server reported it; 0 before it came.
    uint64_t getSourceSize() override { return fileSize; }

    // The cache key of a node's block: name, "_", the node index, "_", the
    // digest of the header, table and validator (empty before they were
    // read).
    std::wstring cacheKey(long long nodeIndex) const;

private:
    // Reads the table the fetched header names; its length, or 0 when it
    // was not loaded.
    uint64_t fetchTree();

    std::wstring name;
    const std::string url;
    std::atomic<bool> enabled{true};
    bool fetched = false;
    std::unique_ptr<char[]> headerBytes;
    std::unique_ptr<char[]> treeStructure;
    uint64_t fileSize = 0;
    // The reply's ETag (or Last-Modified) when the header came: another
    // upload under the same name has another one, even with the same
    // header and table.
    std::string validator;
    std::wstring digest;
    ReadBackoff nodeBackoff;
};
