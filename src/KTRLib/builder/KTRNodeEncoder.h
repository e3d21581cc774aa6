#pragma once
// Encodes one node's level-of-detail points into the stored point data of
// a KTR file: version 17 fixed-point records, or the version 18 stream of
// Morton-ordered cells (LEB128 deltas and a 24-bit attribute word). Pure
// functions over the caller's list and buffer; any thread.

#include <cstdint>
#include <vector>

#include "format/KTRPoint.h"

class KTRNodeEncoder {
public:
    static constexpr int CELL_INDEX_BITS = 21;

    // Appends one version-17 record of 3n + 5 bytes per point, in list order.
    static void encodeFixedPoint(const std::vector<KTRPoint>& points, const double boxMin[3], int bytesPerCoordinate,
                                 double scale, std::vector<char>& out);
    // Sets every point's sort key to its cell's Morton code, sorts the list
    // by it and appends one record per occupied cell (the first point of a
    // cell; the node's first point is always written). Returns the number
    // of records written.
    static uint64_t encodeMorton(std::vector<KTRPoint>& points, const double boxMin[3], double cell,
                                 std::vector<char>& out);

    // The three 21-bit cell indices interleaved: x bit k at 3k, y at 3k + 1,
    // z at 3k + 2.
    static uint64_t mortonCode(uint64_t ix, uint64_t iy, uint64_t iz);
    // Unsigned LEB128: 7 bits a byte, lowest group first.
    static void putVarint(std::vector<char>& out, uint64_t value);
    // (coordinate - minimum) / cell truncated, held within 21 bits: a point
    // on or just outside the node's faces still gets a cell of the node.
    static uint64_t cellIndex(double coordinate, double minimum, double cell);
};
