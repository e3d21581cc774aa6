// Searches over a point node's loaded vertices: the nearest point to a
// target, the points inside a screen polygon, and paging through what a
// window shows.
//
// Threads: callers hold the engine lock shared, so the tree stays; load
// jobs (disk pool) and unload (camera thread, closePointCloud) replace or
// free a batch's data at any time under the batch mutex, which each search
// therefore holds while it reads one node's vertices. The node mutex is not
// taken: nothing here reads the selection bits or the stored bytes.

#include <cstring>
#include <mutex>

#include "settings/PolygonSelection.h"
#include "format/KTRPoint.h"
#include "settings/ClipBox.h"
#include "tree/KTRNode.h"

namespace {

constexpr int VERTEX = GPUBatch::POINT_VERTEX_SIZE;

// Vertex i of a batch as a position in the cloud's coordinates.
glm::dvec4 vertexPosition(const unsigned char* vertex, const double* boxMin) {
    float offset[3];
    std::memcpy(offset, vertex, sizeof offset);
    return glm::dvec4(boxMin[0] + double(offset[0]), boxMin[1] + double(offset[1]), boxMin[2] + double(offset[2]),
                      1.0);
}

}  // namespace

bool KTRNode::findClosestPoint(ClipBox& clipBox, const glm::dmat4& M, const glm::dvec4& tc, const glm::dvec4& t,
                               double* best, char* attributes) {
    if (!holdsData()) return false;
    // A target on a face counts as inside.
    for (int axis = 0; axis < 3; ++axis) {
        if (t[axis] < boundingBox[axis] || t[axis] > boundingBox[axis + 3]) return false;
    }
    bool hit = false;
    {
        GPUBatch& batch = *existingBatch();
        std::lock_guard<std::mutex> lock(batch.mutex);
        if (batch.data == nullptr) return false;
        const bool clip = clipBox.isActive();
        const int count = batch.byteSize / VERTEX;
        for (int i = 0; i < count; ++i) {
            const unsigned char* vertex = batch.data + size_t(i) * VERTEX;
            const glm::dvec4 p = vertexPosition(vertex, boundingBox);
            if (clip && !clipBox.contains(p.x, p.y, p.z)) continue;
            const double d = glm::length(M * p - tc);
            if (d < best[3]) {
                best[0] = p.x;
                best[1] = p.y;
                best[2] = p.z;
                best[3] = d;
                std::memcpy(attributes, vertex + 12, 5);
                hit = true;
            }
        }
    }
    for (auto& child : children) hit = child->findClosestPoint(clipBox, M, tc, t, best, attributes) || hit;
    return hit;
}

void KTRNode::findClosestScreenPoint(int unused1, int unused2, PolygonSelection& polygon, glm::dmat4& M,
                                     std::vector<KTRPoint>& out, int tag) {
    double centre[3];
    getNodeCenter(centre);
    if (polygon.intersectionTest(centre[0], centre[1], centre[2], radius) == PolygonSelection::OUTSIDE) return;
    {
        GPUBatch* found = existingBatch();
        if (found == nullptr) return;
        GPUBatch& batch = *found;
        std::lock_guard<std::mutex> lock(batch.mutex);
        if (batch.data == nullptr) return;
        const int count = batch.byteSize / VERTEX;
        for (int i = 0; i < count; ++i) {
            const unsigned char* vertex = batch.data + size_t(i) * VERTEX;
            const glm::dvec4 p = vertexPosition(vertex, boundingBox);
            if (!polygon.contains(p.x, p.y, p.z)) continue;
            const glm::dvec4 s = polygon.project(p.x, p.y, p.z, 1.0);
            KTRPoint point;
            point.index = tag;
            std::memcpy(point.attributes, vertex + 12, 5);
            point.x = s.z;
            point.y = s.y;
            point.z = s.x;
            point.sortKey = 0;
            out.push_back(point);
        }
    }
    for (auto& child : children) child->findClosestScreenPoint(unused1, unused2, polygon, M, out, tag);
}

void KTRNode::getWindowPoints(int window, double* xyz, char* attributes, long long start, long long max,
                              long long* written, long long* seen) {
    // Never past the host's buffer, also for a max below zero.
    if (*written >= max) return;
    if (GPUBatch* found = isVisible(window) ? existingBatch() : nullptr) {
        GPUBatch& batch = *found;
        std::lock_guard<std::mutex> lock(batch.mutex);
        if (batch.data != nullptr) {
            const long long count = batch.byteSize / VERTEX;
            if (start >= *seen + count) {
                *seen += count;
            } else {
                for (long long i = 0; i < count; ++i) {
                    if (*seen >= start) {
                        const unsigned char* vertex = batch.data + size_t(i) * VERTEX;
                        const glm::dvec4 p = vertexPosition(vertex, boundingBox);
                        double* outXyz = xyz + 3 * *written;
                        outXyz[0] = p.x;
                        outXyz[1] = p.y;
                        outXyz[2] = p.z;
                        std::memcpy(attributes + 5 * *written, vertex + 12, 5);
                        if (++*written >= max) return;
                    }
                    ++*seen;
                }
            }
        }
    }
    for (auto& child : children) child->getWindowPoints(window, xyz, attributes, start, max, written, seen);
}

void KTRNode::getWindowPointCount(int window, int* count) {
    if (!isVisible(window)) return;
    {
        GPUBatch* found = existingBatch();
        if (found == nullptr) return;
        GPUBatch& batch = *found;
        std::lock_guard<std::mutex> lock(batch.mutex);
        if (batch.data == nullptr) return;
        *count += batch.byteSize / VERTEX;
    }
    for (auto& child : children) child->getWindowPointCount(window, count);
}
