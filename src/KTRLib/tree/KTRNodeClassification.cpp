// Classifying a point node's points by their distance from a triangle's
// plane: the class byte of a point inside the triangle prism becomes
// trunc(|d| / maxDistance x s), s the largest class of the file's version
// (15 for the 4-bit classes of version 18, 255 for version 17).
//
// Threads: the root runs on the calling host thread, every other node in a
// job on the processing pool queued by its parent; the jobs are counted by
// the call's JobGroup, so the root waits for its own jobs only, never for a
// selection, collision or export sharing the pool. Each job holds its own
// copy of the prism (a ClipBox locks per test). A node's stored bytes are
// read, rewritten and saved under its nodeMutex; the history snapshot and
// the vertex refresh take what they need themselves, outside it.

#include <cmath>
#include <mutex>
#include <vector>

#include "core/JobGroup.h"
#include "format/KTRNodeParser.h"
#include "settings/ClipBox.h"
#include "tree/ClassificationAbort.h"
#include "tree/KTRNode.h"

void KTRNode::classifyPointsByDistance(ClipBox& prism, double& maxDistance) {
    JobGroup jobs(*getProcessingThreadPool());
    classifyNode(prism, maxDistance, jobs);
    jobs.wait();
}

void KTRNode::classifyNode(const ClipBox& prism, double maxDistance, JobGroup& jobs) {
    if (abortClassify.load()) return;
    double c[3];
    getNodeCenter(c);
    if (prism.testIntersection(c[0], c[1], c[2], radius) == 0) return;
    // No node changes without its backup; a refused one keeps its subtree too.
    if (!historySnapshot()) return;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        std::vector<unsigned char> data;
        // Unreadable points are not classified, and neither is the subtree.
        if (!loadPointData(data)) return;
        changed = classifyStoredPoints(data, prism, maxDistance);
        if (changed) savePointData(data);
    }
    if (changed) resetSelectionColours();
    if (children.empty()) return;
    jobs.queue([this, prism, maxDistance, &jobs] {
        for (auto& child : children) static_cast<KTRNode&>(*child).classifyNode(prism, maxDistance, jobs);
    });
}

bool KTRNode::classifyStoredPoints(std::vector<unsigned char>& data, const ClipBox& prism, double maxDistance) {
    const double scale = version == 18 ? 15.0 : 255.0;
    KTRNodeParser codec(data.data(), data.size(), filter, bytesPerPoint, version);
    bool changed = false;
    for (int i = 0; i < pointCount; ++i) {
        KTRPoint point = codec.getPoint(i, true);
        if (!codec.good()) break;
        const double x = point.x + boundingBox[0], y = point.y + boundingBox[1], z = point.z + boundingBox[2];
        if (!prism.contains(x, y, z)) continue;
        const double d = prism.getDistanceFromPlane(glm::dvec4(x, y, z, 1.0));
        const auto cls = static_cast<unsigned char>(static_cast<long long>(std::fabs(d) / maxDistance * scale) & 0xFF);
        if (point.attributes[KTRPoint::CLASS] == cls) continue;
        point.attributes[KTRPoint::CLASS] = cls;
        codec.paintPoint(point.attributes, i);
        changed = true;
    }
    return changed;
}
