#pragma once
// Writes KTR files byte by byte from the documented layouts (124-byte header,
// node table in pre-order, version-17 records, version-18 Morton streams),
// independently of the engine's own encoders, so that a misreading on either
// side shows up as a failing test.
//
// Typical use:
//   KtrFixtureWriter w(17);
//   w.header().bounds[3] = 10; ...
//   int root = w.addNode(KtrFixtureWriter::CHILD_LOWER | KtrFixtureWriter::SPLIT_X, {});
//   w.addNode(KtrFixtureWriter::SPLIT_X, {{1.5, 0, 2.5, 200, 100, 50, 255, 3}});
//   TempFile file("cloud.ktr", w.bytes());
// Every node field can be overridden afterwards through node(i) to make
// hostile files; bytes() can be cut or patched as a plain vector.

#include <cstdint>
#include <optional>
#include <vector>

class KtrFixtureWriter {
public:
    static constexpr uint8_t CHILD_LOWER = 1, CHILD_UPPER = 2, SPLIT_X = 4, SPLIT_Y = 8, SPLIT_Z = 16;

    struct Header {
        uint32_t formatId = 1;
        int32_t version = 17;
        std::optional<int32_t> nodeCount;   // default: the nodes added
        std::optional<int64_t> pointCount;  // default: the sum of their point counts
        double bounds[6] = {0, 0, 0, 1, 1, 1};
        uint64_t unusedWords[2] = {0, 0};
        uint64_t reserved = 0;
        int64_t spacing = 0;
        double quantum = 1.0;
        double unusedFloats[2] = {0, 0};
    };

    // A point relative to its node's minimum corner.
    struct Point {
        double x = 0, y = 0, z = 0;
        uint8_t r = 0, g = 0, b = 0, intensity = 0, cls = 0;
        bool deleted = false;  // version 18: sets the record's deleted flag
    };

    struct Node {
        uint8_t flags = 0;
        std::vector<Point> points;
        int bytesPerPoint = 17;     // version 17: 11, 14 or 17
        uint32_t cellField = 1;     // version 18: cell size x 10000
        // Overrides of the computed record fields and data.
        std::optional<uint16_t> pointCount, originalPointCount;
        std::optional<uint64_t> dataOffset;
        std::optional<uint32_t> dataLength;
        std::optional<std::vector<uint8_t>> rawData;  // stored instead of the encoded points
    };

    explicit KtrFixtureWriter(int version = 17);

    Header& header() { return header_; }
    // Appends a node in pre-order (a node, its lower subtree, its upper
    // subtree) and returns its index.
    int addNode(uint8_t flags, std::vector<Point> points, int bytesPerPoint = 17, uint32_t cellField = 1);
    Node& node(int index) { return nodes_[size_t(index)]; }
    int nodeCount() const { return int(nodes_.size()); }

    // The whole file: header, node table, then each node's data in node order.
    std::vector<uint8_t> bytes() const;

    // Layout pieces, usable on their own.
    static std::vector<uint8_t> headerBytes(const Header& h, int32_t nodeCount, int64_t pointCount);
    // Version-17 record of a point with n bytes per coordinate.
    static std::vector<uint8_t> v17Record(const Point& p, int n);
    // Version-18 stream: cells from the cell size, sorted by Morton code, one
    // record per cell; returns the number of records in *records.
    static std::vector<uint8_t> v18Stream(const std::vector<Point>& points, double cellSize, int* records);
    static void appendLeb128(std::vector<uint8_t>& out, uint64_t value);
    static uint64_t mortonCode(uint64_t cx, uint64_t cy, uint64_t cz);
    static uint32_t attributeWord(const Point& p);

private:
    std::vector<uint8_t> nodeData(const Node& n, int* records) const;

    Header header_;
    std::vector<Node> nodes_;
};
