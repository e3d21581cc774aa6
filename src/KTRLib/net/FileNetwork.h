#pragma once
// The byte source of a cloud streamed from an HTTP(S) point-cloud server.
// The server answers three queries on the file's URL: "?info" (the header
// values as a JSON object), "?tree" (one 3-byte record per node in pre-order)
// and "?node=i" (node i's points as 17-byte records). A streamed cloud is
// read-only. Every reply is untrusted: only a 2xx reply is data, and a reply
// that is not exactly what the header promises fails the header read or the
// node read. The tree read is bounded by the size the info names (at the
// floor rate of RequestLimits::sized), and a model's image is held to the
// node memory budget before it is asked for.
//
// Threads: openFile, fetchHeader and readHeader run on the loader's thread
// while nothing else uses the object (fetchHeader before the engine lock is
// taken, so that no call waits on the server behind the lock); readData runs
// on many load jobs at once and shares only the Network, whose pool does its
// own locking, and the node back-off, which has its own lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/PointCloudFile.h"
#include "net/Network.h"
#include "net/ReadBackoff.h"

class FileNetwork : public PointCloudFile {
public:
    // The info reply is refused when it is this long or longer.
    static constexpr int INFO_CAPACITY = 1024;

    FileNetwork() = default;
    ~FileNetwork() override = default;

    bool isReadOnly() override { return true; }
    // Builds a new Network for the URL (replacing any previous one); throws
    // std::invalid_argument for a URL the Network cannot address. writable and
    // size do not apply to a server.
    void openFile(const std::wstring& url, bool writable, long long size) override;
    // The connections live until the FileNetwork is destroyed.
    void closeFile() override {}
    void setEnabled(bool enabled) override { this->enabled = enabled; }
    // Zero-fills size bytes of destination and fetches "?node=" + nodeIndex
    // into them; true only when the body was exactly size bytes long.
    // Streamed nodes have no byte location. After a failed read the node is
    // not asked for again until its back-off (one second, doubling) ends;
    // such a read fails at once.
    bool readData(char* destination, long long nodeIndex, long long byteLocation, int size) override;
    // A streamed cloud is never written.
    void saveData(const char*, long long, int) override {}
    // Fetches "?info" and "?tree" and keeps what came. An empty, overlong or
    // unparsable info is kept as no info; an info of the wrong shape, a node
    // count (or a model image) beyond the node memory budget or a tree reply
    // of the wrong length throws.
    void fetchHeader();
    // Fills the header from the fetched info (fetching it first when
    // fetchHeader has not run); without an info the header stays as it was,
    // so the loader refuses the cloud.
    void readHeader(KTRHeader* header) override;
    bool isNetwork() override { return true; }
    // The tree reply; null until a reply of exactly the expected length came.
    char* getTreeStructure() override { return treeLoaded ? treeBytes.data() : nullptr; }
    size_t getTreeSize() const { return treeBytes.size(); }
    // The bytes held for the tree: its size once it was read whole.
    size_t getTreeCapacity() const { return treeBytes.capacity(); }

private:
    // The header values of an info reply.
    struct Info {
        double bounds[6] = {};
        int32_t nodes = 0;
        int32_t version = 0;
        int64_t points = 0;
        uint64_t reserved = 0;
        void applyTo(KTRHeader* header) const;
    };
    void readTree(long long expected);

    std::unique_ptr<Network> network;
    bool fetched = false;
    std::optional<Info> info;
    ReadBackoff nodeBackoff;
    std::vector<char> treeBytes;
    bool treeLoaded = false;
    std::atomic<bool> enabled{false};
};
