// Classifying a point node's points by their distance from a triangle's
// plane: the class byte of a point inside the triangle prism becomes
// trunc(|d| / maxDistance x s), s the largest class of the file's version
// (15 for the 4-bit classes of version 18, 255 for version 17).
//
// Threads: the root and one branch below it run on the calling host thread,
// every other branch in a job on the processing pool queued by its parent's
// walk, each job walking on down one branch; the jobs are counted by
// the call's JobGroup, so the root waits for its own jobs only, never for a
// selection, collision or export sharing the pool. Each job holds its own
// copy of the prism (a ClipBox locks per test). A node's stored bytes are
// read, rewritten and saved under its nodeMutex; the history snapshot and
// the vertex refresh take what they need themselves, outside it.

#include <array>
#include <cmath>
#include <mutex>
#include <utility>
#include <unordered_set>
#include <vector>

#include <glm/glm.hpp>

#include "core/JobGroup.h"
#include "format/KTRNodeParser.h"
#include "settings/ClipBox.h"
#include "tree/ClassificationAbort.h"
#include "tree/EditBuffers.h"
#include "tree/KTRNode.h"

namespace {

// The prism's faces and its distance plane in the cloud's own coordinates,
// so that a point is tested without being transformed: for a transform
// T = [A | t], (T q - p) . n = q . (A^T n) + (t - p) . n.
class CloudPrism {
public:
    explicit CloudPrism(const ClipBox& prism) {
        const glm::dmat4 T = prism.getTransformation();
        const glm::dmat3 At = glm::transpose(glm::dmat3(T));
        const glm::dvec3 t(T[3]);
        const std::vector<glm::dvec3> planes = prism.getClipPlanes();
        for (size_t k = 0; k + 1 < planes.size(); k += 2) {
            const glm::dvec4 face(At * planes[k], glm::dot(t - planes[k + 1], planes[k]));
            // A triangle's prism repeats its last side: test it once.
            if (faces.empty() || face != faces.back()) faces.push_back(face);
        }
        if (!planes.empty()) distance = glm::dvec4(At * planes[0], glm::dot(t - prism.getCentre(), planes[0]));
    }
    bool contains(const glm::dvec3& q) const {
        for (const glm::dvec4& f : faces)
            if (glm::dot(glm::dvec3(f), q) + f.w > 0.0) return false;
        return true;
    }
    double distanceFromPlane(const glm::dvec3& q) const { return glm::dot(glm::dvec3(distance), q) + distance.w; }

private:
    std::vector<glm::dvec4> faces;
    glm::dvec4 distance{0.0};
};

}  // namespace

void KTRNode::classifyPointsByDistance(ClipBox& prism, double& maxDistance) {
    JobGroup jobs(*getProcessingThreadPool());
    classifyNode(prism, maxDistance, jobs);
    jobs.wait();
    // A branch that failed leaves the classification incomplete: the caller
    // reports it. Jobs dropped by an abort are no failure.
    jobs.throwIfFailed();
}

void KTRNode::classifyNode(const ClipBox& prism, double maxDistance, JobGroup& jobs) {
    // Down one branch on this thread; every other child that meets the
    // prism gets a job of its own. A small triangle meets one child of most
    // nodes, so its walk costs no hand-over from thread to thread.
    for (KTRNode* node = this; node != nullptr;) {
        if (!node->classifyOwnPoints(prism, maxDistance)) return;
        KTRNode* next = nullptr;
        for (auto& child : node->children) {
            auto* c = static_cast<KTRNode*>(child.get());
            if (!c->meets(prism)) continue;
            if (next != nullptr) jobs.queue([next, prism, maxDistance, &jobs] { next->classifyNode(prism, maxDistance, jobs); });
            next = c;
        }
        node = next;
    }
}

void KTRNode::declareClassificationScope(const std::vector<ClipBox>& prisms) {
    // The walks of classifyNode: a node that meets a prism, below nodes
    // that meet it.
    std::vector<KTRNode*> nodes;
    std::unordered_set<KTRNode*> found;
    for (const ClipBox& prism : prisms) {
        std::vector<KTRNode*> open{this};
        while (!open.empty()) {
            KTRNode* node = open.back();
            open.pop_back();
            if (!node->meets(prism)) continue;
            if (found.insert(node).second) nodes.push_back(node);
            for (auto& child : node->children) open.push_back(static_cast<KTRNode*>(child.get()));
        }
    }
    declareEditScope(nodes);
}

bool KTRNode::meets(const ClipBox& prism) {
    double c[3];
    getNodeCenter(c);
    return prism.testIntersection(c[0], c[1], c[2], radius) != 0;
}

bool KTRNode::classifyOwnPoints(const ClipBox& prism, double maxDistance) {
    if (abortClassify.load() || !meets(prism)) return false;
    // Recorded for undo when a recording runs. A refused snapshot (no room
    // or no folder for the backup) marks the step as unable to undo this
    // node, so it is not kept; the classification goes ahead all the same:
    // its result never depends on history recording.
    historySnapshotOrMarkUnrecorded();
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        EditBuffers buffers;
        std::vector<unsigned char>& data = buffers.changed();
        std::vector<unsigned char>& old = buffers.old();
        // Unreadable points are not classified, and neither is the subtree.
        if (!loadPointData(data)) return false;
        changed = classifyStoredPoints(data, prism, maxDistance, old);
        if (changed) storeChange(&data, false, pointCount, &old);
    }
    if (changed) resetSelectionColours();
    return true;
}

bool KTRNode::classifyStoredPoints(std::vector<unsigned char>& data, const ClipBox& prism, double maxDistance,
                                   std::vector<unsigned char>& old) {
    const double scale = version == 18 ? 15.0 : 255.0;
    const CloudPrism slab(prism);
    const glm::dvec3 minimum(boundingBox[0], boundingBox[1], boundingBox[2]);
    KTRNodeParser codec(data.data(), data.size(), filter, bytesPerPoint, version);
    // One decoding pass finds the points whose class changes; only those
    // are then reached again to be rewritten.
    std::vector<std::pair<int, std::array<unsigned char, 5>>> changes;
    codec.decode(pointCount, true, [&](int i, double x, double y, double z, const unsigned char* rgbic) {
        const glm::dvec3 q = minimum + glm::dvec3(x, y, z);
        if (!slab.contains(q)) return;
        const auto cls = static_cast<unsigned char>(
            static_cast<long long>(std::fabs(slab.distanceFromPlane(q)) / maxDistance * scale) & 0xFF);
        if (rgbic[KTRPoint::CLASS] == cls) return;
        std::array<unsigned char, 5> attributes{rgbic[0], rgbic[1], rgbic[2], rgbic[3], cls};
        changes.emplace_back(i, attributes);
    });
    // The bytes as read, for the journal, only when some change.
    if (!changes.empty()) old = data;
    for (const auto& change : changes) {
        if (!codec.seek(change.first, true)) break;
        codec.paintPoint(change.second.data(), change.first);
    }
    return !changes.empty();
}
