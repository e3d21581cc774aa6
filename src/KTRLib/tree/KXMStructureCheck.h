#pragma once
// Judges a KXM voxel model before any node is built from it. A model file is
// untrusted input: its header's node count and length and its structure
// bits decide how much is allocated, how deep the walks go and where the
// colours are read. The structure is walked in pre-order without
// recursion, to KXMLayout::MAX_DEPTH levels at most, and sizes are taken in
// 64 bits.

#include <cstdint>
#include <string>

class KTRHeader;

class KXMStructureCheck {
public:
    // image: the model's first bytes (header, structure, colours), as the
    // file's tree-structure buffer holds them. fileSize: bytes of a local
    // file, or 0 when the source has no known size. Returns an empty text
    // when the model is sound, else why it is not.
    static std::string check(const unsigned char* image, const KTRHeader& header, uint64_t fileSize);

    // Walks the structure of nodeCount nodes from its first byte, which
    // holds structureBytes bytes. When children is not null it receives,
    // for node k, the index of child 0 at 2k and of child 1 at 2k + 1 (0 for
    // none; the root is 0, so 0 never names a child). Counts the leaves.
    // Returns an empty text or why the structure is refused.
    static std::string walk(const unsigned char* structure, uint64_t structureBytes, int64_t nodeCount,
                            int32_t* children, int64_t* leaves);
};
