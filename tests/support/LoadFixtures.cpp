/*
 * Builds KTR fixture trees whose boxes are halved on the longest side, recursing over heap numbers
 * and writing nodes in pre-order. Callers fill each node through a NodeFill callback. It also
 * makes cameras from glm matrices and reads open clouds under a shared lock on mutex_. That lets
 * tests inspect nodes, select points, set detail, list the nodes with a visibility window, and
 * wait for the engine's two pools.
 */
#include "support/LoadFixtures.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "core/EnginePools.h"
#include "tree/KTR.h"
#include "tree/KTRNode.h"
#include "tree/PointClouds.h"

namespace {

// The builder's split axis: z when strictly longest, else y when longer than x.
int splitAxis(const double box[6]) {
    const double side[3] = {box[3] - box[0], box[4] - box[1], box[5] - box[2]};
    // Ties never pick z. A 2 × 2 × 2 box splits on x, and a 1 × 3 × 3 box splits on y.
    if (side[2] > side[0] && side[2] > side[1]) return 2;
    return side[1] > side[0] ? 1 : 0;
}

void addHeapNode(KtrFixtureWriter& w, long k, long total, const double box[6], const LoadFixtures::NodeFill& fill) {
    const int axis = splitAxis(box);
    // The split flag for the chosen axis is SPLIT_X shifted left by the axis number (0 x, 1 y, 2
    // z).
    uint8_t flags = static_cast<uint8_t>(KtrFixtureWriter::SPLIT_X << axis);
    if (2 * k <= total) flags |= KtrFixtureWriter::CHILD_LOWER;
    if (2 * k + 1 <= total) flags |= KtrFixtureWriter::CHILD_UPPER;
    // The node is added and filled before its children, so index is its pre-order position and the
    // root is index 0.
    const int index = w.addNode(flags, {});
    fill(w.node(index), index, box);
    const double middle = (box[axis] + box[axis + 3]) * 0.5;
    double lower[6], upper[6];
    std::copy(box, box + 6, lower);
    std::copy(box, box + 6, upper);
    // The two children meet at the midplane of the split axis, e.g. x 0..4 becomes 0..2 and 2..4.
    lower[axis + 3] = middle;
    upper[axis] = middle;
    if (2 * k <= total) addHeapNode(w, 2 * k, total, lower, fill);
    if (2 * k + 1 <= total) addHeapNode(w, 2 * k + 1, total, upper, fill);
}

}  // namespace

KtrFixtureWriter LoadFixtures::completeTree(int version, const double rootBox[6], long nodes, const NodeFill& fill) {
    KtrFixtureWriter w(version);
    std::copy(rootBox, rootBox + 6, w.header().bounds);
    addHeapNode(w, 1, nodes, rootBox, fill);
    return w;
}

KtrFixtureWriter LoadFixtures::balancedTree(int version, const double rootBox[6], int levels, int pointsPerNode,
                                            bool emptyRoot) {
    auto spread = [pointsPerNode, emptyRoot](KtrFixtureWriter::Node& node, int index, const double box[6]) {
        if (emptyRoot && index == 0) return;
        const double side[3] = {box[3] - box[0], box[4] - box[1], box[5] - box[2]};
        for (int i = 0; i < pointsPerNode; ++i) {
            KtrFixtureWriter::Point p;
            // A fixed low-discrepancy spread: distinct cells at any cell size
            // used here, and the same points on every run.
            p.x = side[0] * (i + 0.5) / pointsPerNode;
            // Multiplying by a prime permutes the cells when pointsPerNode is not a multiple of
            // it. With 4 points, y takes cells 0, 3, 2, 1 and z takes cells 0, 1, 2, 3.
            p.y = side[1] * (((i * 7919) % pointsPerNode) + 0.5) / pointsPerNode;
            p.z = side[2] * (((i * 104729) % pointsPerNode) + 0.5) / pointsPerNode;
            p.r = static_cast<uint8_t>(index % 256);
            p.g = 7;
            p.b = 9;
            p.intensity = 200;
            p.cls = 2;
            node.points.push_back(p);
        }
    };
    // A full tree of `levels` levels has 2^levels − 1 nodes, e.g. 3 levels give 7.
    return completeTree(version, rootBox, (1L << levels) - 1, spread);
}

LoadFixtures::Camera LoadFixtures::lookAt(const glm::dvec3& eye, const glm::dvec3& target, double fovDegrees,
                                          double farPlane) {
    Camera c;
    // Z is up; the glm matrices are column-major and are copied element by element as they are.
    const glm::dmat4 view = glm::lookAt(eye, target, glm::dvec3(0, 0, 1));
    const glm::dmat4 projection = glm::perspective(glm::radians(fovDegrees), 1.0, 0.1, farPlane);
    const double* v = glm::value_ptr(view);
    const double* p = glm::value_ptr(projection);
    for (int i = 0; i < 16; ++i) {
        c.view[i] = v[i];
        c.projection[i] = p[i];
    }
    c.eye[0] = eye.x;
    c.eye[1] = eye.y;
    c.eye[2] = eye.z;
    return c;
}

KTRNode* LoadFixtures::node(int cloudId, long long index) {
    // The lock covers only the lookup, so the returned pointer is valid only while the cloud stays
    // open.
    std::shared_lock<std::shared_mutex> lock(mutex_);
    PointCloud* cloud = findPointCloud(cloudId);
    if (cloud == nullptr) return nullptr;
    return dynamic_cast<KTRNode*>(cloud->getKTR()->getNode(index));
}

int LoadFixtures::nodeCount(int cloudId) {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    PointCloud* cloud = findPointCloud(cloudId);
    return cloud == nullptr ? 0 : static_cast<int>(cloud->getKTR()->getNodeList().size());
}

void LoadFixtures::selectEveryThird(int cloudId) {
    for (int n = 0, nodes = nodeCount(cloudId); n < nodes; ++n) {
        KTRNode* node = LoadFixtures::node(cloudId, n);
        // One bit per point, so every point not at a multiple of three is cleared.
        std::vector<bool> bits(size_t(node->getPointCount()));
        for (size_t i = 0; i < bits.size(); i += 3) bits[i] = true;
        node->setSelectionBits(bits);
    }
}

void LoadFixtures::setDetail(int cloudId, int detail) {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    PointCloud* cloud = findPointCloud(cloudId);
    if (cloud != nullptr) cloud->editProperties([detail](PointCloudProperties& p) { p.detail = detail; });
}

void LoadFixtures::drainPools() {
    // Camera jobs are drained before load jobs.
    cachePool.WaitAll();
    PointNodes::diskPool.WaitAll();
}

std::vector<long long> LoadFixtures::nodesVisibleIn(int cloudId, int window) {
    std::vector<long long> out;
    // Each index takes the shared lock again through node().
    for (long long i = 0, n = nodeCount(cloudId); i < n; ++i) {
        if (node(cloudId, i)->isVisible(window)) out.push_back(i);
    }
    return out;
}
