// Selecting a point node's points by shape, all, inverted or none, counting
// and paging through them, and refreshing the vertices that show them.
//
// Threads: a C call runs the root operation on the host's thread; every
// node that is examined queues one job on the processing pool that runs the
// same operation on its children, so each node is worked on by exactly one
// job. The root waits for the pool (WaitAll), which is why the engine runs
// one selection or editing call at a time. A node's bits change, and its
// vertices are decoded, only under its nodeMutex; the mutex is not held
// across the snapshot, the vertex refresh, the whole-node actions or a call
// on another node, which take what they need themselves.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>

#include "core/PointCloudFile.h"
#include "core/ThreadPool.h"
#include "settings/PolygonSelection.h"
#include "format/KTRNodeParser.h"
#include "settings/Classifications.h"
#include "settings/ClipBox.h"
#include "settings/Match.h"
#include "settings/PointEditor.h"
#include "tree/KTRNode.h"
#include "tree/KTRNodeFanOut.h"

namespace {

constexpr int VERTEX = GPUBatch::POINT_VERTEX_SIZE;

// A point's position in the cloud's coordinates from its vertex.
glm::dvec3 vertexPosition(const unsigned char* vertex, const double* boxMin) {
    float v[3];
    std::memcpy(v, vertex, sizeof v);
    return glm::dvec3(double(v[0]) + boxMin[0], double(v[1]) + boxMin[1], double(v[2]) + boxMin[2]);
}

// Where a node's sphere lies against a box given by six face planes.
enum class BoxSide { Outside, Crossing, Inside };

BoxSide boxSide(const std::vector<glm::dvec3>& planes, const glm::dvec3& centre, double radius) {
    bool crossing = false;
    for (size_t k = 0; k + 1 < planes.size(); k += 2) {
        const double q = glm::dot(centre - planes[k + 1], planes[k]);
        // A sphere that only touches a face from outside may still hold a
        // point on that face, which is inside: it counts as crossing.
        if (std::fabs(q) <= radius)
            crossing = true;
        else if (q > radius)
            return BoxSide::Outside;
    }
    return crossing ? BoxSide::Crossing : BoxSide::Inside;
}

bool insideBox(const std::vector<glm::dvec3>& planes, const glm::dvec3& p) {
    for (size_t k = 0; k + 1 < planes.size(); k += 2) {
        if (glm::dot(p - planes[k + 1], planes[k]) > 0.0) return false;
    }
    return true;
}

// The set bits among the first n. Paging counts whole nodes of bits for
// every page it skips, so libstdc++'s word storage is counted a word at a
// time; other libraries count bit by bit.
size_t countSetBits(const std::vector<bool>& bits, size_t n) {
#if defined(__GLIBCXX__)
    const auto* words = bits.begin()._M_p;
    constexpr size_t WORD = sizeof(*words) * 8;
    size_t total = 0;
    for (size_t w = 0; w < n / WORD; ++w) total += size_t(__builtin_popcountll(words[w]));
    if (const size_t rest = n % WORD) total += size_t(__builtin_popcountll(words[n / WORD] & ((1ull << rest) - 1)));
    return total;
#else
    return size_t(std::count(bits.begin(), bits.begin() + std::ptrdiff_t(n), true));
#endif
}

bool unfiltered(int clip, const Match& match, const Classifications& classes) {
    return clip == 2 && !match.isActive() && !classes.isAnyClassHidden();
}

}  // namespace

size_t KTRNode::countSelected() const {
    return countSetBits(selectionBits, std::min<size_t>(selectionBits.size(), pointCount));
}

int KTRNode::clipIntersection(const ClipBox& clipBox) {
    if (!clipBox.isActive()) return 2;
    double c[3];
    getNodeCenter(c);
    return clipBox.testIntersection(c[0], c[1], c[2], radius);
}

void KTRNode::wholeNode(bool deselect, PointEditor& editor) {
    if (deselect)
        clearSelectedPoints();
    else if (editor.isActive())
        paintAllPoints(editor);
    else
        selectAllPoints();
}

bool KTRNode::waitIfRoot() {
    if (!isRoot()) return true;
    getProcessingThreadPool()->WaitAll();
    return finishEdit();
}

template <class Candidate>
void KTRNode::examinePoints(const Candidate& candidate, bool deselect, ClipBox& clipBox, Match& match,
                            Classifications& classes, PointEditor& editor) {
    const bool painting = editor.isActive();
    const bool matching = match.isActive();
    // A copy of this call's clip box: its mutex, taken per point, is then
    // this job's alone.
    const bool clipping = clipBox.isActive();
    const ClipBox clip(clipBox);
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        const std::shared_ptr<void> content = holdCurrentRecord();
        const int count = pointCount;
        // Bits shorter than the count (kept from before a restore, or put
        // back by an undo) leave the points past them unselected, never
        // unexamined.
        if (selectionBits.size() < size_t(count)) selectionBits.resize(size_t(count), false);
        std::vector<unsigned char> vertices(size_t(count) * VERTEX);
        // Points that cannot be read are not examined: they are not where
        // a failed decode would put them.
        const int n = decodeVertices(vertices.data(), count) ? count : 0;
        std::unique_ptr<KTRNodeParser> codec;
        // A streamed node is never painted: its points are not read twice.
        if (painting && file && !file->isNetwork()) {
            if (loadPointData(rawPointData))
                codec.reset(
                    new KTRNodeParser(rawPointData.data(), rawPointData.size(), filter, bytesPerPoint, version));
            else  // never written back: it holds no whole copy of the points
                std::vector<unsigned char>().swap(rawPointData);
        }
        for (int i = 0; i < n; ++i) {
            const unsigned char* vertex = vertices.data() + size_t(i) * VERTEX;
            const glm::dvec3 p = vertexPosition(vertex, boundingBox);
            if (!candidate(p)) continue;
            if (clipping && !clip.contains(p.x, p.y, p.z)) continue;
            if (matching && !match.testPoint(vertex + 12)) continue;
            if (classes.isClassHidden(vertex[16])) continue;
            if (painting) {
                if (codec) paintPoint(i, editor, *codec);
            } else {
                selectionBits[size_t(i)] = !deselect;
            }
        }
        // Painted bytes reach the file before the mutex goes, so no load
        // job decodes this node half painted.
        if (codec) saveRawPointData();
    }
    resetSelectionColours();
}

KTRNode::Reach KTRNode::sphereReach(const glm::dvec3& centre, double r, const ClipBox& clipBox, const Match& match,
                                    const Classifications& classes) {
    const int t = clipIntersection(clipBox);
    double c[3];
    getNodeCenter(c);
    const double d = glm::length(centre - glm::dvec3(c[0], c[1], c[2]));
    const double R = radius;
    if (t == 0 || r + R < d) return Reach::None;
    return r >= d + R && unfiltered(t, match, classes) ? Reach::Whole : Reach::Points;
}

KTRNode::Reach KTRNode::cubeReach(const std::vector<glm::dvec3>& planes, bool outside, const ClipBox& clipBox,
                                  const Match& match, const Classifications& classes) {
    const int t = clipIntersection(clipBox);
    double c[3];
    getNodeCenter(c);
    const BoxSide side = t == 0 ? BoxSide::Outside : boxSide(planes, glm::dvec3(c[0], c[1], c[2]), radius);
    const bool skipped = t == 0 || (side == BoxSide::Outside && !outside) || (side == BoxSide::Inside && outside);
    if (skipped) return Reach::None;
    return side != BoxSide::Crossing && unfiltered(t, match, classes) ? Reach::Whole : Reach::Points;
}

KTRNode::Reach KTRNode::polygonReach(const PolygonSelection& polygon, bool outside, const ClipBox& clipBox,
                                     const Match& match, const Classifications& classes) {
    const int t = clipIntersection(clipBox);
    if (t == 0) return Reach::None;
    double c[3];
    getNodeCenter(c);
    const int s = polygon.intersectionTest(c[0], c[1], c[2], radius);
    const bool whole = (s == PolygonSelection::INSIDE && !outside) || (s == PolygonSelection::OUTSIDE && outside);
    if (whole && unfiltered(t, match, classes)) return Reach::Whole;
    if ((s != PolygonSelection::OUTSIDE && !outside) || (s != PolygonSelection::INSIDE && outside) || t == 1)
        return Reach::Points;
    return Reach::None;
}

void KTRNode::declareWalkScope(const std::function<Reach(KTRNode&)>& reach) {
    std::vector<KTRNode*> nodes;
    // Each entry: a node, and whether an ancestor took its subtree whole.
    // A whole subtree is declared without asking its nodes: wholeNode
    // paints them without asking either.
    std::vector<std::pair<KTRNode*, bool>> open{{this, false}};
    while (!open.empty()) {
        const auto [node, inWhole] = open.back();
        open.pop_back();
        const Reach how = inWhole ? Reach::Whole : reach(*node);
        if (how == Reach::None) continue;
        nodes.push_back(node);
        for (auto& child : node->children)
            if (auto* point = dynamic_cast<KTRNode*>(child.get())) open.push_back({point, how == Reach::Whole});
    }
    declareEditScope(nodes);
}

template <class ReachOf, class Candidate, class Next>
void KTRNode::walkShape(const ReachOf& reach, const Candidate& candidate, const Next& next, bool deselect,
                        ClipBox& clipBox, Match& match, Classifications& classes, PointEditor& editor) {
    // Only a painting walk writes the file; a plain selection declares nothing.
    if (isRoot() && editor.isActive()) declareWalkScope(reach);
    const Reach how = reach(*this);
    if (how == Reach::Whole) {
        wholeNode(deselect, editor);
    } else if (how == Reach::Points && historySnapshot()) {
        // A refused snapshot skips the subtree: no node is changed without
        // its backup.
        examinePoints(candidate, deselect, clipBox, match, classes, editor);
        queueChildren(next);
    }
    waitIfRoot();
}

void KTRNode::selectPointsBySphere(glm::dvec3& centre, double& r, bool& deselect, ClipBox& clipBox, Match& match,
                                   Classifications& classes, PointEditor& editor) {
    const double r2 = r * r;
    walkShape([&](KTRNode& node) { return node.sphereReach(centre, r, clipBox, match, classes); },
              [&](const glm::dvec3& p) {
                  const glm::dvec3 v = p - centre;
                  return glm::dot(v, v) <= r2;
              },
              [&](KTRInterface& child) {
                  child.selectPointsBySphere(centre, r, deselect, clipBox, match, classes, editor);
              },
              deselect, clipBox, match, classes, editor);
}

void KTRNode::selectPointsByCube(std::vector<glm::dvec3>& planes, bool& deselect, bool& outside, ClipBox& clipBox,
                                 Match& match, Classifications& classes, PointEditor& editor) {
    walkShape([&](KTRNode& node) { return node.cubeReach(planes, outside, clipBox, match, classes); },
              [&](const glm::dvec3& p) { return insideBox(planes, p) != outside; },
              [&](KTRInterface& child) {
                  child.selectPointsByCube(planes, deselect, outside, clipBox, match, classes, editor);
              },
              deselect, clipBox, match, classes, editor);
}

void KTRNode::selectPointsByPolygon(PolygonSelection& polygon, bool& deselect, bool& outside, ClipBox& clipBox,
                                    Match& match, Classifications& classes, PointEditor& editor) {
    walkShape([&](KTRNode& node) { return node.polygonReach(polygon, outside, clipBox, match, classes); },
              [&](const glm::dvec3& p) { return polygon.contains(p.x, p.y, p.z) != outside; },
              [&](KTRInterface& child) {
                  child.selectPointsByPolygon(polygon, deselect, outside, clipBox, match, classes, editor);
              },
              deselect, clipBox, match, classes, editor);
}

void KTRNode::selectPointsBySphere2(glm::dvec3& centre, double& r, ClipBox& clipBox, std::vector<double>& out) {
    double c[3];
    getNodeCenter(c);
    // As the first sphere: the clip box prunes and filters only when it is
    // on; with it off, every point in the sphere is taken.
    const int t = clipIntersection(clipBox);
    if (t == 0) return;
    const double d = glm::length(centre - glm::dvec3(c[0], c[1], c[2]));
    if (r + radius < d) return;
    const bool whole = t == 2 && r >= d + radius;
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        const std::shared_ptr<void> content = holdCurrentRecord();
        const int count = pointCount;
        if (selectionBits.size() < size_t(count)) selectionBits.resize(size_t(count), false);
        std::vector<unsigned char> vertices(size_t(count) * VERTEX);
        if (!whole && decodeVertices(vertices.data(), count)) {
            const bool clipping = clipBox.isActive();
            for (int i = 0; i < count; ++i) {
                const glm::dvec3 p = vertexPosition(vertices.data() + size_t(i) * VERTEX, boundingBox);
                const glm::dvec3 v = p - centre;
                if (glm::dot(v, v) > r * r || (clipping && !clipBox.contains(p.x, p.y, p.z))) continue;
                selectionBits[size_t(i)] = true;
                out.insert(out.end(), {p.x, p.y, p.z});
            }
        }
    }
    if (whole) {
        // Every point of the subtree, in pre-order, node by node.
        std::vector<KTRInterface*> subtree;
        populateNodeTreeList(&subtree);
        selectAllPoints();
        for (KTRInterface* node : subtree) {
            auto* pointNode = static_cast<KTRNode*>(node);
            std::vector<unsigned char> own;
            {
                std::lock_guard<std::mutex> lock(pointNode->nodeMutex);
                const std::shared_ptr<void> content = pointNode->holdCurrentRecord();
                // Sized by the count read under the hold, which another
                // opening may have changed since.
                own.resize(size_t(pointNode->getPointCount()) * VERTEX);
                if (!pointNode->decodeVertices(own.data(), int(own.size() / VERTEX))) continue;
            }
            for (size_t i = 0; i < own.size() / VERTEX; ++i) {
                const glm::dvec3 p = vertexPosition(own.data() + i * VERTEX, pointNode->boundingBox);
                out.insert(out.end(), {p.x, p.y, p.z});
            }
        }
        return;
    }
    for (auto& child : children) child->selectPointsBySphere2(centre, r, clipBox, out);
}

void KTRNode::selectAllPoints() {
    historySnapshot();
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        selectionBits.assign(pointCount, true);
    }
    resetSelectionColours();
    for (auto& child : children) child->selectAllPoints();
}

void KTRNode::invertSelectedPoints() {
    historySnapshot();
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        if (selectionBits.empty()) {
            selectionBits.assign(pointCount, true);
        } else {
            selectionBits.resize(pointCount, false);
            selectionBits.flip();
        }
    }
    resetSelectionColours();
    for (auto& child : children) child->invertSelectedPoints();
}

void KTRNode::clearSelectedPoints() {
    if (!selectionBits.empty()) {
        historySnapshot();
        {
            std::lock_guard<std::mutex> lock(nodeMutex);
            std::vector<bool>().swap(selectionBits);
        }
        resetSelectionColours();
    }
    for (auto& child : children) child->clearSelectedPoints();
}

void KTRNode::getSelectedPointsCount(long long* total) {
    *total += static_cast<long long>(countSelected());
    for (auto& child : children) child->getSelectedPointsCount(total);
}

void KTRNode::getSelectedPoints(double* xyz, char* attributes, long long start, long long max, long long* written,
                                long long* passed, unsigned char* buffer) {
    if (*written >= max) return;
    const size_t n = std::min<size_t>(selectionBits.size(), pointCount);
    const long long selected = static_cast<long long>(countSelected());
    if (*passed + selected <= start) {
        // The page starts after this node: count, never decode.
        *passed += selected;
    } else {
        // Decode only as far as the last point this page takes (the loop
        // below, without copying).
        size_t last = 0;
        long long seen = *passed, taken = *written;
        for (size_t i = 0; i < n; ++i) {
            if (!selectionBits[i]) continue;
            if (seen >= start) {
                last = i;
                if (++taken >= max) break;
            }
            ++seen;
        }
        bool decoded;
        {
            std::lock_guard<std::mutex> lock(nodeMutex);
            const std::shared_ptr<void> content = holdCurrentRecord();
            decoded = decodeVertices(buffer, int(last) + 1);
            // Points that cannot be read are not written, nor counted as
            // passed; their bits go, so that the count and later pages
            // agree with what was written.
            if (!decoded) std::vector<bool>().swap(selectionBits);
        }
        for (size_t i = 0; decoded && i < n; ++i) {
            if (!selectionBits[i]) continue;
            if (*passed >= start) {
                const unsigned char* vertex = buffer + i * VERTEX;
                const glm::dvec3 p = vertexPosition(vertex, boundingBox);
                double* out = xyz + 3 * *written;
                out[0] = p.x;
                out[1] = p.y;
                out[2] = p.z;
                std::memcpy(attributes + 5 * *written, vertex + 12, 5);
                if (++*written >= max) break;
            }
            ++*passed;
        }
    }
    for (auto& child : children) {
        if (*written >= max) return;
        child->getSelectedPoints(xyz, attributes, start, max, written, passed, buffer);
    }
}

bool KTRNode::decodeVertices(unsigned char* out, int limit) {
    limit = std::min<int>(limit, pointCount);
    if (limit <= 0) return true;
    if (GPUBatch* batch = existingBatch()) {
        // Loaded vertices are the same decode: copy them.
        std::lock_guard<std::mutex> lock(batch->mutex);
        if (batch->data != nullptr && batch->byteSize >= limit * VERTEX) {
            std::memcpy(out, batch->data, size_t(limit) * VERTEX);
            return true;
        }
    }
    return decodePointVertices(out, limit);
}

void KTRNode::saveRawPointData() {
    if (rawPointData.empty()) return;
    savePointData(rawPointData);
    std::vector<unsigned char>().swap(rawPointData);
}

void KTRNode::resetSelectionColours() {
    std::lock_guard<std::mutex> lock(nodeMutex);
    saveRawPointData();
    const std::shared_ptr<void> content = holdCurrentRecord();
    GPUBatch* found = existingBatch();
    // Only holders of nodeMutex replace or free the batch's data, so it
    // stays put between this look and the refill.
    if (found == nullptr || !found->holdsData()) return;
    GPUBatch& batch = *found;
    loadPointDataToGPUFormat(batch.data, 0, nullptr);
    std::lock_guard<std::mutex> batchLock(batch.mutex);
    batch.ready.store(true);
}
