#pragma once
// Fixtures for the level-of-detail and loading tests and benchmarks: KTR
// trees with boxes halved as the builder halves them, cameras as a host
// reports them, and the engine's pools drained.

#include <cstdint>
#include <functional>
#include <vector>

#include <glm/glm.hpp>

#include "support/KtrFixtureWriter.h"

class KTRNode;

class LoadFixtures {
public:
    struct Camera {
        double view[16];
        double projection[16];
        double eye[3];
    };

    // Gives a node its points or data; box is the node's box.
    using NodeFill = std::function<void(KtrFixtureWriter::Node& node, int index, const double box[6])>;

    // A complete binary tree of `nodes` nodes (heap order: node k has
    // children 2k and 2k + 1 while they exist) over the root box, written in
    // pre-order, each box split on its longest side as the builder splits.
    static KtrFixtureWriter completeTree(int version, const double rootBox[6], long nodes, const NodeFill& fill);
    // A full binary tree of `levels` levels (1: a root only) over the root
    // box min x, y, z, max x, y, z, in pre-order, each box split on its
    // longest side. Every node holds pointsPerNode points spread over its
    // box (the root none when emptyRoot), with colour (node % 256, 7, 9),
    // intensity 200 and class 2.
    static KtrFixtureWriter balancedTree(int version, const double rootBox[6], int levels, int pointsPerNode,
                                         bool emptyRoot);
    // A perspective camera (aspect 1, near 0.1) at eye looking at target.
    static Camera lookAt(const glm::dvec3& eye, const glm::dvec3& target, double fovDegrees = 60.0,
                         double farPlane = 1.0e6);
    // The node of an open cloud; the cloud must stay open while it is used.
    static KTRNode* node(int cloudId, long long index);
    static int nodeCount(int cloudId);
    // Selects points 0, 3, 6, ... of every node of the cloud, and no other.
    static void selectEveryThird(int cloudId);
    // Sets the cloud's level of detail (percent).
    static void setDetail(int cloudId, int detail);
    // Waits until no camera job and no load job is pending.
    static void drainPools();
    // Bit window of every node of the cloud: the indices that have it.
    static std::vector<long long> nodesVisibleIn(int cloudId, int window);
};
