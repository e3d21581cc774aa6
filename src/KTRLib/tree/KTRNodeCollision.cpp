// Collision tests of a point node against another point node and against a
// triangle prism.
//
// Threads: the walks (doCollisionTest, doMeshCollisionTest) run on the
// calling host thread under the shared engine lock; the point tests run as
// key-0 jobs on the processing pool. A job copies the matrices, the prism
// and the hit limit it needs and refers only to the hit list, which the
// caller owns until the root's wait returns. A job holds at most one node
// mutex at a time (readPointVertices), so two tests walking the same two
// trees in opposite roles never wait for each other. hitMutex guards every
// read of the hit count and every append: a lock of its own, taken under
// the engine lock, since processing_mutex is taken before the engine lock
// by selection, editing and the undo history.

#include <cstring>
#include <mutex>

#include <glm/glm.hpp>

#include "core/EnginePools.h"
#include "core/Message.h"
#include "settings/ClipBox.h"
#include "tree/KTRNode.h"

namespace {

constexpr size_t VERTEX = GPUBatch::POINT_VERTEX_SIZE;
constexpr int CLOUD_SAMPLE_STEP = 25;
constexpr int MESH_SAMPLE_STEP = 5;

std::mutex hitMutex;

size_t hitCount(const std::vector<double>& hits) {
    std::lock_guard<std::mutex> lock(hitMutex);
    return hits.size() / 3;
}

bool full(const std::vector<double>& hits, int maxHits) { return hitCount(hits) >= size_t(maxHits > 0 ? maxHits : 0); }

// Appends one hit unless the list is full; false when it was full.
bool appendHit(std::vector<double>& hits, int maxHits, const glm::dvec4& p) {
    std::lock_guard<std::mutex> lock(hitMutex);
    if (hits.size() / 3 >= size_t(maxHits)) return false;
    hits.insert(hits.end(), {p.x, p.y, p.z});
    return true;
}

glm::dvec4 vertexToWorld(const unsigned char* vertex, const double* boxMin, const glm::dmat4& m) {
    float xyz[3];
    std::memcpy(xyz, vertex, sizeof xyz);
    return m * glm::dvec4(xyz[0] + boxMin[0], xyz[1] + boxMin[1], xyz[2] + boxMin[2], 1.0);
}

glm::dvec4 centreToWorld(KTRInterface& node, const glm::dmat4& m) {
    double c[3];
    node.getNodeCenter(c);
    return m * glm::dvec4(c[0], c[1], c[2], 1.0);
}

// A length along the node's z axis in world size: only m's third column scales it.
double lengthToWorld(double length, const glm::dmat4& m) { return glm::length(m * glm::dvec4(0.0, 0.0, length, 0.0)); }

double spacing(KTRInterface& node) {
    const double* b = node.getBoundingBox();
    return ((b[3] - b[0]) + (b[4] - b[1]) + (b[5] - b[2])) / 3.0 / 75.0;
}

}  // namespace

bool KTRNode::readPointVertices(std::vector<unsigned char>& out) {
    std::lock_guard<std::mutex> lock(nodeMutex);
    const std::shared_ptr<void> content = holdCurrentRecord();
    const int count = getPointCount();
    const size_t size = size_t(count) * VERTEX;
    out.resize(size);
    if (count == 0) return true;
    if (GPUBatch* batch = existingBatch()) {
        std::lock_guard<std::mutex> batchLock(batch->mutex);
        if (batch->data != nullptr && size_t(batch->byteSize) == size) {
            std::memcpy(out.data(), batch->data, size);
            return true;
        }
    }
    return decodePointVertices(out.data());
}

bool KTRNode::intersects(std::unique_ptr<KTRInterface>& other, glm::dmat4& own, glm::dmat4& otherMatrix) {
    if (dynamic_cast<KTRNode*>(other.get()) == nullptr) return false;
    const glm::dvec4 c1 = centreToWorld(*this, own);
    const glm::dvec4 c2 = centreToWorld(*other, otherMatrix);
    const double r1 = lengthToWorld(getRadius(), own);
    const double r2 = lengthToWorld(other->getRadius(), otherMatrix);
    return r1 + r2 >= glm::length(c2 - c1);
}

bool KTRNode::doCollisionTest(std::unique_ptr<KTRInterface>& other, glm::dmat4& own, glm::dmat4& otherMatrix,
                              int& maxHits, std::vector<double>& hits) {
    bool result = false;
    if (!full(hits, maxHits) && intersects(other, own, otherMatrix)) {
        for (auto& child : children) {
            if (child->doCollisionTest(other, own, otherMatrix, maxHits, hits)) result = true;
        }
        if (!result) {
            for (auto& otherChild : *other->getChildren()) {
                if (doCollisionTest(otherChild, own, otherMatrix, maxHits, hits)) result = true;
            }
        }
        if (!result) {
            if (!full(hits, maxHits)) {
                std::unique_ptr<KTRInterface>* otherNode = &other;  // owned by its tree, which outlives the wait
                getProcessingThreadPool()->AddJob(
                    [this, otherNode, own, otherMatrix, maxHits, &hits]() mutable {
                        pointsIntersect(*otherNode, own, otherMatrix, maxHits, hits);
                    },
                    0);
            }
            result = true;
        }
    }
    if (isRoot()) getProcessingThreadPool()->WaitAll();
    return result;
}

void KTRNode::pointsIntersect(std::unique_ptr<KTRInterface>& other, glm::dmat4& own, glm::dmat4& otherMatrix,
                              int& maxHits, std::vector<double>& hits) {
    try {
        auto* otherNode = dynamic_cast<KTRNode*>(other.get());
        if (otherNode == nullptr) return;
        // One node at a time: never two node mutexes held at once.
        std::vector<unsigned char> mine, theirs;
        if (!readPointVertices(mine) || !otherNode->readPointVertices(theirs)) return;

        const double reach = lengthToWorld(spacing(*this) + spacing(*otherNode), own);
        const double otherRadius = lengthToWorld(otherNode->getRadius(), otherMatrix);
        const glm::dvec4 otherCentre = centreToWorld(*otherNode, otherMatrix);
        std::vector<glm::dvec4> samples;
        const double* otherMin = otherNode->getBoundingBox();
        for (size_t j = 0; j < theirs.size() / VERTEX; j += CLOUD_SAMPLE_STEP)
            samples.push_back(vertexToWorld(theirs.data() + j * VERTEX, otherMin, otherMatrix));

        for (size_t i = 0; i < mine.size() / VERTEX; i += CLOUD_SAMPLE_STEP) {
            const glm::dvec4 p = vertexToWorld(mine.data() + i * VERTEX, boundingBox, own);
            if (!(otherRadius > glm::length(p - otherCentre))) continue;
            for (const glm::dvec4& q : samples) {
                if (reach > glm::length(q - p)) {
                    appendHit(hits, maxHits, p);
                    return;  // one hit per node pair
                }
            }
        }
    } catch (...) {
        // Out of memory for the vertices: this pair contributes no hit.
        printFailure("A collision test of two nodes");
    }
}

void KTRNode::doMeshCollisionTest(ClipBox& prism, glm::dmat4& matrix, int& maxHits, std::vector<double>& hits,
                                  bool& wait) {
    if (!full(hits, maxHits)) {
        const glm::dvec4 centre = centreToWorld(*this, matrix);
        if (prism.testIntersection(centre.x, centre.y, centre.z, lengthToWorld(getRadius(), matrix)) != 0) {
            // The points of a node with two children are left to its children.
            if (children.size() != 2) {
                getProcessingThreadPool()->AddJob(
                    [this, prism, matrix, maxHits, &hits] {
                        try {
                            std::vector<unsigned char> vertices;
                            if (!readPointVertices(vertices)) return;
                            for (size_t i = 0; i < vertices.size() / VERTEX; i += MESH_SAMPLE_STEP) {
                                const glm::dvec4 q = vertexToWorld(vertices.data() + i * VERTEX, boundingBox, matrix);
                                if (prism.contains(q.x, q.y, q.z) && !appendHit(hits, maxHits, q)) return;
                            }
                        } catch (...) {
                            // Out of memory for the vertices: no hit from this node.
                            printFailure("A mesh collision test of a node");
                        }
                    },
                    0);
            }
            for (auto& child : children) child->doMeshCollisionTest(prism, matrix, maxHits, hits, wait);
        }
    }
    if (isRoot() && wait) getProcessingThreadPool()->WaitAll();
}
