#pragma once
// The points of one node as the C interface gives them, for tests that
// compare a cloud with the same file opened another way, or a node with
// itself before and after an edit.

#include <utility>
#include <vector>

// x, y, z of every point of node of cloud id (in file coordinates); empty
// when the node's data cannot be read.
std::vector<double> nodePointsOf(int id, int node);

// A node's points with their attributes: 3 doubles and 5 bytes (R, G, B,
// intensity, class) each, in file coordinates.
struct NodeData {
    int count = 0;  // the node's point count; -1 when its data cannot be read
    std::vector<double> xyz;
    std::vector<unsigned char> attributes;
    bool operator==(const NodeData& o) const {
        return count == o.count && xyz == o.xyz && attributes == o.attributes;
    }
};

NodeData nodeDataOf(int id, int node);

// A node's count as getTreeStructure reports it.
int countFromTree(int id, int node);
// The two ways a host reads a node's count: getNodePointCount and the tree.
using CountRead = int (*)(int id, int node);
extern const std::pair<const char*, CountRead> COUNT_READS[2];

// The points LoadFixtures::selectEveryThird selects: live positions 0, 3, 6...
bool selectedAsEveryThird(int live);
// A node after an edit of those points: deleted (the rest in order), or
// given the class value. A node that could not be read stays unreadable.
NodeData withEveryThirdDeleted(const NodeData& before);
NodeData withEveryThirdClassed(const NodeData& before, unsigned char classValue);
