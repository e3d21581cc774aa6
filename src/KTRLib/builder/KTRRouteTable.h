#pragma once
// A feeding thread's compact copy of the upper build tree, for routing.
//
// A point walks from the root to a leaf one node a level, and each node it
// passes is a cache line of its own, scattered over the heap: in a tree of
// tens of thousands of nodes those lines no longer stay in the core's
// caches. The table holds the same split planes, four to a cache line, in
// breadth-first order, for the upper nodes; a walk through it makes the
// same choices as through the nodes, and ends at the node where the table
// stops (a leaf, or a node below its reach), from which the walk goes on in
// the tree. A node, once split, stays split, so a table made a while ago
// still routes right: a node that was a leaf then is merely passed on to
// the tree's own walk.
//
// Threads: each feeding thread makes its own table from the tree while
// other threads split leaves; it reads a node's split plane and children
// only once the leaf flag says they exist (acquire), as routing does.

#include <cstdint>
#include <memory>
#include <vector>

#include "format/KTRPoint.h"

class KTRTreeDataNode;
class KTRDisk;

class KTRRouteTable {
public:
    // Nodes copied at most, and the deepest level copied: a long chain of
    // nodes (a lone point far off) is left to the tree's walk, as every
    // point makes the table's full number of steps.
    static constexpr int MAX_ENTRIES = 4096;
    static constexpr int MAX_LEVELS = 16;

    // Whether the table must be made anew before it routes n more points
    // of root's tree: it was made for another build (or none), or so many
    // points went through it since that making it again costs little a
    // point, while the tree below has grown.
    bool stale(const KTRTreeDataNode& root, int n);
    // Copies the upper nodes of the tree below root, breadth first.
    void rebuild(const KTRTreeDataNode& root);
    // For each point points[indices[i]] (points[i] without indices), i
    // below n: the node where the table's walk ends.
    void descend(const KTRPoint* points, const int* indices, int n, KTRTreeDataNode** reached) const;

private:
    // A copied inner node: coordinate `axis` above `middle` goes to entry
    // child[1], else to child[0]. An entry where the table stops leads to
    // itself both ways, so that every walk takes `levels` steps, without a
    // branch to mispredict.
    struct Entry {
        double middle;
        int32_t child[2];
    };
    std::vector<Entry> entries;
    std::vector<uint8_t> axes;             // per entry: 0 x, 1 y, 2 z
    std::vector<KTRTreeDataNode*> nodes;  // per entry: the node it copies
    int levels = 0;
    // The build the table was made for: the nodes' pointers are used only
    // while it is the same build. Keeps no file open.
    const KTRTreeDataNode* root = nullptr;
    std::weak_ptr<KTRDisk> build;
    int64_t routed = 0;  // points routed since the table was made
};
