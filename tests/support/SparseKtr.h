#pragma once
// KTR files whose point data a file system can hold as holes: points at
// their node's minimum with every attribute 0 are stored as zero bytes
// (version 18: records of delta 0, each in the first cell). On a full tmpfs
// an edit of such points finds no block to write them to.

#include <cstdint>
#include <string>
#include <vector>

#include "support/KtrFixtureWriter.h"

class SparseKtr {
public:
    // Adds a node of `points` such points; its index.
    static int addZeroNode(KtrFixtureWriter& w, uint8_t flags, int points);
    // Writes the first `written` bytes of whole to path and makes the file
    // whole's size: the rest is a hole. False when that failed.
    static bool writeWithHole(const std::string& path, const std::vector<uint8_t>& whole, size_t written);
};
