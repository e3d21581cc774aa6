/*
 * Checks a node table by following each record's child flags in pre-order with a stack of depths,
 * reading each visited node's record at its slot in the table. Local tables start after the header
 * and each record checks itself against the table end and file size. Streamed tables start at 0
 * with fixed-length records and skip that check.
 */
#include "tree/NodeTableCheck.h"

#include <vector>

#include "format/KTRHeader.h"
#include "format/KTRNodeRecord.h"
#include "tree/KTRNode.h"

std::string NodeTableCheck::check(const unsigned char* tree, int version, bool streamed, int64_t nodeCount,
                                  uint64_t fileSize) {
    if (tree == nullptr) return "the node table runs past the end of the file";
    if (nodeCount < 1) return "the file has no nodes";
    const uint64_t recordLength = streamed ? KTRNodeRecord::STREAMED_LENGTH : KTRNodeRecord::recordLength(version);
    const uint64_t tableStart = streamed ? 0 : KTRHeader::HEADER_LENGTH;
    const uint64_t tableEnd = tableStart + uint64_t(nodeCount) * recordLength;
    // Streamed sources and sources of unknown size skip the end bound.
    if (!streamed && fileSize != 0 && tableEnd > fileSize) return "the node table runs past the end of the file";

    // Depths of the nodes still to visit; the top is the next in pre-order.
    std::vector<int> pending{0};
    int64_t visited = 0;
    while (!pending.empty()) {
        const int depth = pending.back();
        pending.pop_back();
        // Checked before the record is read, so no read goes past nodeCount records.
        if (visited >= nodeCount) return "the child flags describe more nodes than the node table holds";
        if (depth > KTRNode::MAX_DEPTH) return "the tree is deeper than " + std::to_string(KTRNode::MAX_DEPTH) + " levels";
        const unsigned char* bytes = tree + tableStart + uint64_t(visited) * recordLength;
        ++visited;
        const KTRNodeRecord record =
            streamed ? KTRNodeRecord::readStreamed(bytes) : KTRNodeRecord::read(bytes, version);
        if (!streamed) {
            // With no known size, UINT64_MAX leaves only the table end as a bound.
            if (const char* why = record.check(version, tableEnd, fileSize != 0 ? fileSize : UINT64_MAX))
                return "node " + std::to_string(visited - 1) + ": " + why;
        }
        // The upper child is pushed first, so the lower child is popped first and precedes it in
        // pre-order.
        if (record.hasUpperChild()) pending.push_back(depth + 1);
        if (record.hasLowerChild()) pending.push_back(depth + 1);
    }
    if (visited != nodeCount)
        return "the header names " + std::to_string(nodeCount) + " nodes but the child flags describe " +
               std::to_string(visited);
    return std::string();
}
