#pragma once
// Judges a node table before any node is built from it. A file is untrusted
// input: its flags decide how many nodes are built and how deep the tree
// goes, and its records decide where point data is read and written. The
// table is walked in pre-order without recursion, so no file can drive the
// check itself into a stack overflow, and sizes are taken in 64 bits.

#include <cstdint>
#include <string>

class NodeTableCheck {
public:
    // tree: the tree-structure buffer (header and table of a local file, or
    // the 3-byte records of a streamed tree). fileSize: bytes of a local
    // file, or 0 when the source has no known size (its reads check their
    // own ranges). Returns an empty text when the table is sound, else why
    // it is not.
    static std::string check(const unsigned char* tree, int version, bool streamed, int64_t nodeCount,
                             uint64_t fileSize);
};
