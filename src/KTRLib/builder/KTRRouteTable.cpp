/*
 * Builds and uses a flat copy of the upper build tree so that points can be routed without
 * touching the scattered nodes. stale decides whether a rebuild is due, rebuild copies the nodes
 * breadth first, and descend walks groups of points through the copy.
 */
#include "builder/KTRRouteTable.h"

#include <algorithm>

#include "builder/KTRTreeDataNode.h"

bool KTRRouteTable::stale(const KTRTreeDataNode& tree, int n) {
    routed += n;
    const std::shared_ptr<KTRDisk>& store = tree.getStore();
    // owner_before in both directions means the weak pointer and the store share one control
    // block, so a new store at a reused address does not pass.
    const bool sameBuild = root == &tree && !build.expired() && !build.owner_before(store) && !store.owner_before(build);
    // The table is rebuilt after 16 × 4096 = 65536 points.
    return !sameBuild || routed > int64_t(16) * MAX_ENTRIES;
}

void KTRRouteTable::rebuild(const KTRTreeDataNode& tree) {
    root = &tree;
    build = tree.getStore();
    routed = 0;
    entries.clear();
    axes.clear();
    nodes.clear();
    levels = 0;
    std::vector<int> depth;  // per entry
    auto add = [&](const KTRTreeDataNode* node, int level) {
        const int32_t self = int32_t(entries.size());
        // A new entry leads to itself both ways until its children are added.
        entries.push_back({0.0, {self, self}});
        axes.push_back(0);
        nodes.push_back(const_cast<KTRTreeDataNode*>(node));
        depth.push_back(level);
    };
    add(&tree, 0);
    // Entries are made breadth first: entry k's children are added when k
    // is reached, while there is room.
    for (size_t k = 0; k < entries.size(); ++k) {
        const KTRTreeDataNode* node = nodes[k];
        // This stops before two more entries would exceed 4096.
        if (node->isLeaf() || depth[k] >= MAX_LEVELS || entries.size() + 2 > size_t(MAX_ENTRIES)) continue;
        entries[k].middle = node->splitMiddle;
        axes[k] = uint8_t(node->splitAxisIndex);
        for (int c = 0; c < 2; ++c) {
            entries[k].child[c] = int32_t(entries.size());
            add(node->children[c].get(), depth[k] + 1);
        }
        levels = std::max(levels, depth[k] + 1);
    }
}

void KTRRouteTable::descend(const KTRPoint* points, const int* indices, int n, KTRTreeDataNode** reached) const {
    // The points of a group go down together, a level a round, so that
    // their loads overlap.
    constexpr int GROUP = 16;
    int32_t at[GROUP];
    for (int first = 0; first < n; first += GROUP) {
        const int count = std::min(GROUP, n - first);
        for (int i = 0; i < count; ++i) at[i] = 0;
        for (int level = 0; level < levels; ++level)
            for (int i = 0; i < count; ++i) {
                const KTRPoint& p = points[indices ? indices[first + i] : first + i];
                const double coordinates[3] = {p.x, p.y, p.z};
                const Entry& e = entries[size_t(at[i])];
                // The comparison gives child index 1 only when the coordinate is strictly above
                // the middle, so a value equal to the middle goes to child 0.
                at[i] = e.child[coordinates[axes[size_t(at[i])]] > e.middle];
            }
        for (int i = 0; i < count; ++i) reached[first + i] = nodes[size_t(at[i])];
    }
}
