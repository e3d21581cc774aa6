// The table check on streamed trees (3 bytes a node), which have no file
// size to hold records against: only the shape of the tree is judged.
#include <gtest/gtest.h>

#include <vector>

#include "tree/KTRNode.h"
#include "tree/NodeTableCheck.h"

namespace {

// Streamed records: flags, then the point count (little-endian).
std::vector<unsigned char> streamed(const std::vector<unsigned char>& flags) {
    std::vector<unsigned char> out;
    for (unsigned char f : flags) out.insert(out.end(), {f, 1, 0});
    return out;
}

TEST(NodeTableCheck, JudgesTheShapeOfStreamedTrees) {
    struct Case {
        const char* name;
        std::vector<unsigned char> flags;
        long long nodeCount;
        bool sound;
    };
    const Case cases[] = {
        {"root and two leaves", {3 | 4, 4, 4}, 3, true},
        {"upper child only", {2 | 8, 8}, 2, true},
        {"flags describe more nodes than the tree holds", {3, 4, 1}, 3, false},
        {"records the flags never reach", {1, 0, 0}, 3, false},
        {"no nodes", {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> tree = streamed(c.flags);
        const std::string why = NodeTableCheck::check(tree.data(), 17, true, c.nodeCount, 0);
        EXPECT_EQ(why.empty(), c.sound) << why;
    }
    EXPECT_FALSE(NodeTableCheck::check(nullptr, 17, true, 1, 0).empty());
}

TEST(NodeTableCheck, BoundsTheDepthWithoutRecursing) {
    for (int levels : {KTRNode::MAX_DEPTH + 1, KTRNode::MAX_DEPTH + 2, 1'000'000}) {
        std::vector<unsigned char> flags(size_t(levels), 1);
        flags.back() = 0;
        const std::vector<unsigned char> tree = streamed(flags);
        const std::string why = NodeTableCheck::check(tree.data(), 17, true, levels, 0);
        EXPECT_EQ(why.empty(), levels == KTRNode::MAX_DEPTH + 1) << levels << ": " << why;
    }
}

}  // namespace
