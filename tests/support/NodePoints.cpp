/*
 * Reads a node's points and count through the C interface, and predicts how a node's NodeData
 * looks after an every-third-point delete or classify. nodeDataOf is the snapshot tests compare,
 * and the two "withEveryThird" helpers derive the expected after-state from a before-snapshot.
 */
#include "support/NodePoints.h"

#include <cstdint>

#include "FerroxEngine.h"

std::vector<double> nodePointsOf(int id, int node) {
    // The buffer has room for one point more than the count, filled with -1, and is then cut down
    // to the n points actually read.
    std::vector<double> xyz(size_t(getNodePointCount(id, node)) * 3 + 3, -1.0);
    std::vector<unsigned char> attributes(xyz.size() / 3 * 5);
    const int n = getNodePoints(xyz.data(), attributes.data(), id, node, false);
    xyz.resize(size_t(n) * 3);
    return xyz;
}

int countFromTree(int id, int node) {
    std::vector<char> tree(size_t(getNodeCount(id)) * 3);
    getTreeStructure(id, tree.data());
    // Each node takes 3 bytes, and bytes 1 and 2 hold the count low byte first. For example, bytes
    // 16 and 2 give 16 + 2·256 = 528.
    return int(uint8_t(tree[size_t(node) * 3 + 1])) | int(uint8_t(tree[size_t(node) * 3 + 2])) << 8;
}

const std::pair<const char*, CountRead> COUNT_READS[2] = {{"node", getNodePointCount}, {"tree", countFromTree}};

NodeData nodeDataOf(int id, int node) {
    NodeData d;
    d.count = getNodePointCount(id, node);
    d.xyz.resize(size_t(d.count) * 3);
    d.attributes.resize(size_t(d.count) * 5);
    // An empty node has no buffers to hand over; 0 points is all it can read.
    const int read = d.count > 0 ? getNodePoints(d.xyz.data(), d.attributes.data(), id, node, false) : 0;
    if (read != d.count) {
        // A partly read node must not compare equal to any state of it.
        d.count = -1;
        d.xyz.clear();
        d.attributes.clear();
    }
    return d;
}

bool selectedAsEveryThird(int live) { return live % 3 == 0; }

namespace {
NodeData everyThirdEdited(const NodeData& before, bool deleting, unsigned char classValue) {
    NodeData after;
    // Walks records by the attribute size, so an unreadable before-state (empty vectors) yields
    // empty vectors.
    for (size_t i = 0; i < before.attributes.size() / 5; ++i) {
        const bool selected = selectedAsEveryThird(int(i));
        if (selected && deleting) continue;
        after.xyz.insert(after.xyz.end(), before.xyz.begin() + long(i * 3), before.xyz.begin() + long(i * 3 + 3));
        after.attributes.insert(after.attributes.end(), before.attributes.begin() + long(i * 5),
                                before.attributes.begin() + long(i * 5 + 5));
        // back() is the class byte, the fifth of the point just appended.
        if (selected) after.attributes.back() = classValue;
    }
    // Keeps -1 so an unreadable node stays unreadable. Otherwise the count is the number of points
    // kept.
    after.count = before.count < 0 ? before.count : int(after.attributes.size() / 5);
    return after;
}
}  // namespace

NodeData withEveryThirdDeleted(const NodeData& before) { return everyThirdEdited(before, true, 0); }

NodeData withEveryThirdClassed(const NodeData& before, unsigned char classValue) {
    return everyThirdEdited(before, false, classValue);
}
