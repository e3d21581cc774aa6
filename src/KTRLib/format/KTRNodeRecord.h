#pragma once
// One record of the node table that follows the header (14 bytes in version
// 17, 21 in version 18, 3 in a streamed tree reply), all little-endian.
//
// A record comes from an untrusted file: `check` tells whether its point
// data lies inside the file before any node is built from it.

#include <cstdint>
#include <vector>

struct KTRNodeRecord {
    static constexpr int V17_LENGTH = 14;
    static constexpr int V18_LENGTH = 21;
    static constexpr int STREAMED_LENGTH = 3;
    // Flag bits.
    static constexpr uint8_t CHILD_LOWER = 1;
    static constexpr uint8_t CHILD_UPPER = 2;
    static constexpr uint8_t SPLIT_X = 4;
    static constexpr uint8_t SPLIT_Y = 8;
    static constexpr uint8_t SPLIT_Z = 16;

    uint8_t flags = 0;
    uint8_t bytesPerPoint = 17;  // version 17 (and streamed: always 17)
    uint32_t dataLength = 0;     // version 18: bytes of the point stream
    double filter = 0.0;         // version 18: cell size, stored × 10000
    uint16_t pointCount = 0;
    uint16_t originalPointCount = 0;
    uint64_t dataOffset = 0;  // all bits set in a node built without points

    // 21 for version 18, 14 for any other version.
    static int recordLength(int version);
    // Parses recordLength(version) bytes.
    static KTRNodeRecord read(const unsigned char* record, int version);
    // Parses the 3 bytes of a streamed tree reply.
    static KTRNodeRecord readStreamed(const unsigned char* record);
    // Appends recordLength(version) bytes.
    void write(std::vector<unsigned char>& out, int version) const;
    // The stored cell field: the nearest integer to filter × 10000, so that a
    // record read and written back unchanged keeps its bytes.
    static uint32_t cellField(double filter);

    bool hasLowerChild() const { return (flags & CHILD_LOWER) != 0; }
    bool hasUpperChild() const { return (flags & CHILD_UPPER) != 0; }
    // 0 = x, 1 = y, 2 = z: x when its bit is set, else y, else z.
    int splitAxis() const;
    // Bytes of the node's stored point data now (deleted records of version
    // 18 included; version 17 keeps only live records in front).
    uint64_t diskSize(int version) const;
    // Bytes the node may ever read or write: its data as built.
    uint64_t storedSize(int version) const;
    // Null when the record is usable in a file of fileSize bytes whose node
    // table ends at tableEnd; otherwise why not.
    const char* check(int version, uint64_t tableEnd, uint64_t fileSize) const;
};
