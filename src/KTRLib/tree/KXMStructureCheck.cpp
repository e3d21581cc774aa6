/*
 * Checks a voxel model's header length, node count, structure bits and colour size before anything
 * is built from it, returning an empty text or why the model is refused. check bounds the length
 * by 32 bits, by the header and by the file. It then checks that the structure bytes for the named
 * nodes fit, walks them to count leaves and checks that the colours cover those leaves. walk keeps
 * an explicit stack of pending children and numbers nodes in the order it pops them, so node count
 * and depth are bounded before any caller allocates by them.
 */
#include "tree/KXMStructureCheck.h"

#include <vector>

#include "format/KTRHeader.h"
#include "format/KXMLayout.h"

std::string KXMStructureCheck::check(const unsigned char* image, const KTRHeader& header, uint64_t fileSize) {
    const uint64_t length = header.getReserved();
    if (length > 0xFFFFFFFFull) return "the model's length does not fit in 32 bits";
    if (length < KXMLayout::STRUCTURE_START) return "the model's length is shorter than its header";
    // A fileSize of 0 skips the end-of-file bound.
    if (image == nullptr || (fileSize != 0 && length > fileSize)) return "the model runs past the end of the file";
    const int64_t nodes = header.getNodeCount();
    if (nodes < 1) return "the model has no nodes";
    const uint64_t structureBytes = KXMLayout::structureBytes(uint64_t(nodes));
    // The subtraction cannot wrap, since the length was already shown to be at least
    // STRUCTURE_START.
    if (structureBytes > length - KXMLayout::STRUCTURE_START)
        return "the header names more nodes than the model's structure holds";
    int64_t leaves = 0;
    std::string why = walk(image + KXMLayout::STRUCTURE_START, structureBytes, nodes, nullptr, &leaves);
    if (!why.empty()) return why;
    // Colours are read when at least 4 bytes follow the structure; then
    // every leaf needs its 3.
    const uint64_t rest = length - KXMLayout::STRUCTURE_START - structureBytes;
    // Example: 10 leaves need at least 30 colour bytes; a rest of 29 gives 9 below 10 and is
    // refused, while a rest under 4 reads no colours and passes.
    if (rest >= 4 && rest / KXMLayout::COLOUR_BYTES < uint64_t(leaves))
        return "the colours are shorter than 3 bytes per voxel";
    return std::string();
}

std::string KXMStructureCheck::walk(const unsigned char* structure, uint64_t structureBytes, int64_t nodeCount,
                                    int32_t* children, int64_t* leaves) {
    struct Pending {
        int depth;
        int32_t parent;  // -1 for the root
        int which;
    };
    // At most four nodes per structure byte are accepted, and with nodeCount within INT32_MAX
    // every index fits the int32_t cast below.
    if (nodeCount < 1 || uint64_t(nodeCount) > structureBytes * 4 || nodeCount > INT32_MAX)
        return "the structure does not hold the nodes the header names";
    std::vector<Pending> pending{{0, -1, 0}};
    int64_t visited = 0;
    int64_t leafCount = 0;
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        // Tested before a node is numbered, so visited never passes nodeCount and the children
        // writes stay within 2 * nodeCount entries.
        if (visited >= nodeCount) return "the structure describes more nodes than the header names";
        if (next.depth > KXMLayout::MAX_DEPTH)
            return "the model is deeper than " + std::to_string(KXMLayout::MAX_DEPTH) + " levels";
        const int32_t k = static_cast<int32_t>(visited++);
        // A parent is always numbered before its children. Example: root bits 3 with two leaf
        // children gives root 0, child 0 as 1, child 1 as 2, and 2 leaves.
        if (children && next.parent >= 0) children[2 * int64_t(next.parent) + next.which] = k;
        const unsigned bits = KXMLayout::nodeBits(structure, uint64_t(k));
        if (bits == 0) ++leafCount;
        // Child 1 below child 0 on the stack: child 0's subtree comes first.
        if (bits & 2u) pending.push_back({next.depth + 1, k, 1});
        if (bits & 1u) pending.push_back({next.depth + 1, k, 0});
    }
    // A structure that ends early, describing fewer nodes than named, is refused here.
    if (visited != nodeCount)
        return "the header names " + std::to_string(nodeCount) + " nodes but the structure describes " +
               std::to_string(visited);
    // Leaves are written only on success.
    if (leaves) *leaves = leafCount;
    return std::string();
}
