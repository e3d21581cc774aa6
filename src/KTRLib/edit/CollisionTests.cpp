#include "edit/CollisionTests.h"

#include <algorithm>
#include <memory>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/EnginePools.h"
#include "edit/TrianglePrism.h"
#include "tree/KTR.h"
#include "tree/KTRNode.h"
#include "tree/PointClouds.h"

namespace {

// Waits for the processing pool on every way out of a call, also when an
// exception leaves the walk early: queued tests refer to the call's hit list.
// A call that returns its hits waits through done() first: the destructor
// runs only after the returned list has been made from the local one, which
// a queued test might still be appending to.
struct PendingTests {
    ~PendingTests() { PointNodes::processingPool.WaitAll(); }
    std::vector<double>& done(std::vector<double>& hits) {
        PointNodes::processingPool.WaitAll();
        return hits;
    }
};

// The root of an enabled point cloud, or null (voxel models take no part).
std::unique_ptr<KTRInterface>* pointRoot(PointCloud* cloud) {
    if (cloud == nullptr || !cloud->isLoaded() || !cloud->isEnabled()) return nullptr;
    std::unique_ptr<KTRInterface>& root = cloud->getKTR()->getRootNode();
    return dynamic_cast<KTRNode*>(root.get()) ? &root : nullptr;
}

}  // namespace

namespace CollisionTests {

std::vector<double> cloudAgainstCloud(int idA, int idB, int maxHits) {
    std::vector<double> hits;
    if (maxHits < 1) return hits;
    std::shared_lock<std::shared_mutex> lock(mutex_);
    PointCloud* a = nullptr;
    PointCloud* b = nullptr;
    for (PointCloud* cloud : pointClouds) {
        if (!cloud->isEnabled()) continue;
        if (a == nullptr && cloud->getID() == idA) {
            a = cloud;
        } else if (b == nullptr && cloud->getID() == idB) {
            b = cloud;
        }
    }
    std::unique_ptr<KTRInterface>* rootA = pointRoot(a);
    std::unique_ptr<KTRInterface>* rootB = pointRoot(b);
    if (rootA == nullptr || rootB == nullptr) return hits;
    glm::dmat4 matrixA = a->getModelMatrix();
    glm::dmat4 matrixB = b->getModelMatrix();
    PendingTests pending;
    (*rootA)->doCollisionTest(*rootB, matrixA, matrixB, maxHits, hits);
    return std::move(pending.done(hits));
}

std::vector<double> cloudAgainstMesh(int id, int maxHits, const double* triangles, int triangleCount,
                                     const glm::dmat4& meshMatrix) {
    std::vector<double> hits;
    if (maxHits < 1 || triangleCount < 1 || triangles == nullptr) return hits;
    std::shared_lock<std::shared_mutex> lock(mutex_);
    PointCloud* cloud = nullptr;
    for (PointCloud* candidate : pointClouds) {
        if (candidate->getID() == id) {
            cloud = candidate;
            break;
        }
    }
    std::unique_ptr<KTRInterface>* root = pointRoot(cloud);
    if (root == nullptr) return hits;
    // Read once: the host may move or scale the cloud while the call runs.
    glm::dmat4 model = cloud->getModelMatrix();
    const double scale = cloud->getScale();
    PendingTests pending;
    for (int t = 0; t < triangleCount; ++t) {
        const TrianglePrism triangle(triangles + 9 * size_t(t), meshMatrix);
        if (!triangle.hasArea()) continue;
        const double h = std::min(0.01 * scale, 0.1 * scale * triangle.largestVertexDistance());
        ClipBox prism = triangle.makeClipBox(h);
        bool wait = t == triangleCount - 1;
        (*root)->doMeshCollisionTest(prism, model, maxHits, hits, wait);
    }
    return std::move(pending.done(hits));
}

}  // namespace CollisionTests
