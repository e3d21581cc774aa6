#pragma once
// Serves a KTR file from disk the way a point-cloud streaming server does,
// for a LoopbackServer: "?info" gives the header values as a JSON object,
// "?tree" one 3-byte record per node (flags, point count little-endian),
// "?node=i" node i's points as 17-byte records (three little-endian floats
// relative to the node's box minimum, then R, G, B, intensity, class).
// Version-90 voxel models get the first Reserved bytes of the file as tree.
//
// The file is read with a decoder of its own, written from the format's
// layouts and not from the engine's reader, so that a misreading on either
// side shows. Copies share the loaded file; answering is thread-safe.

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

class KtrStreamHandler {
public:
    // Reads the whole file; throws std::runtime_error when it is not a
    // version 17, 18 or 90 file with a complete node table.
    explicit KtrStreamHandler(const std::string& path);

    void operator()(const httplib::Request& request, httplib::Response& response) const;

    std::string info() const;
    std::string tree() const;
    std::string node(long long index) const;
    long long nodeCount() const;
    // Encodes every node's reply now, so that requests only send bytes (a
    // benchmark measures the client, not this decoder). Call before serving.
    void precomputeNodes();

private:
    struct Node {
        unsigned char flags = 0;
        unsigned pointCount = 0;
        unsigned originalCount = 0;  // version 18: records in the stream
        unsigned bytesPerPoint = 0;  // version 17
        unsigned dataLength = 0;     // version 18
        double cellSize = 0;         // version 18
        unsigned long long dataOffset = 0;
    };
    struct File {
        std::vector<unsigned char> bytes;
        int version = 0;
        long long points = 0;
        unsigned long long reserved = 0;
        double bounds[6] = {};
        std::vector<Node> nodes;
        std::vector<std::string> encodedNodes;  // empty unless precomputed
    };
    std::string fixedPointNode(const Node& n) const;
    std::string mortonNode(const Node& n) const;

    std::shared_ptr<File> file;
};
