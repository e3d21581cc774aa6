// Searches over a voxel model: the voxel nearest to a target, the voxels
// inside a screen polygon, and counting what a window draws.
//
// Threads: callers hold the engine lock shared, so the model stays. The
// searches read only the children and colours, which never change after
// construction, so they take no batch mutex and find voxels whether or not
// a window shows them. The count reads the visibility bytes, atomics that
// the camera job may be rewriting: it then sees part of the old pass and
// part of the new, never a torn byte. Recursion depth is bounded by the
// structure check (KXMLayout::MAX_DEPTH).

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "format/KTRPoint.h"
#include "format/KXMLayout.h"
#include "settings/PolygonSelection.h"
#include "tree/KXMNode.h"

namespace {

constexpr double VOXEL_REACH = 0.25;

// A voxel's five attribute bytes: R, G, B with its low nibble cleared, the
// intensity nibble moved up; the class byte is left as it was.
void voxelAttributes(const uint8_t* colour, char* out) {
    out[0] = static_cast<char>(colour[0]);
    out[1] = static_cast<char>(colour[1]);
    out[2] = static_cast<char>(colour[2] & 0xF0);
    out[3] = static_cast<char>((colour[2] & 0x0F) << 4);
}

// Calls fn(child, its box) for each existing child of node k (box B), the
// lower half first, as the builder halved B.
template <typename Fn>
void forEachChild(const KXMNode& model, int32_t k, const double box[6], Fn&& fn) {
    const int axis = KXMLayout::splitAxis(box);
    const double middle = KXMLayout::midpoint(box, axis);
    for (int which = 0; which < 2; ++which) {
        const int32_t child = model.childOf(k, which);
        if (child == 0) continue;
        double half[6];
        std::copy(box, box + 6, half);
        KXMLayout::halve(half, axis, middle, which);
        fn(child, half);
    }
}

glm::dvec4 centreOf(const double box[6]) {
    return glm::dvec4((box[0] + box[3]) * 0.5, (box[1] + box[4]) * 0.5, (box[2] + box[5]) * 0.5, 1.0);
}

}  // namespace

bool KXMNode::isVoxel(int32_t k) const { return childOf(k, 0) == 0 && childOf(k, 1) == 0; }

bool KXMNode::findClosestPoint(ClipBox&, const glm::dmat4& M, const glm::dvec4& tc, const glm::dvec4& t,
                               double* best, char* attributes) {
    // Neither the clip box nor window visibility plays a part for voxels.
    if (nodeCount == 0) return false;
    double box[6];
    std::copy(boundingBox, boundingBox + 6, box);
    return findClosestVoxel(0, box, M, tc, t, best, attributes);
}

bool KXMNode::findClosestVoxel(int32_t k, double box[6], const glm::dmat4& M, const glm::dvec4& tc,
                               const glm::dvec4& t, double* best, char* attributes) const {
    // A voxel reaches a quarter of its side beyond its box on each axis. A
    // cursor pick lands on the face of the drawn cube only to the depth
    // buffer's precision, and from the nearest covered pixel's corner, up to
    // a pixel outside the silhouette: without the reach most picks of a cube
    // would fall just outside its box and find nothing. A node's reach
    // holds its children's, so the descent loses no voxel by it.
    for (int axis = 0; axis < 3; ++axis) {
        const double reach = (box[axis + 3] - box[axis]) * VOXEL_REACH;
        if (t[axis] < box[axis] - reach || t[axis] > box[axis + 3] + reach) return false;
    }
    if (isVoxel(k)) {
        const glm::dvec4 c = centreOf(box);
        const double d = glm::length(M * c - tc);
        if (!(d < best[3])) return false;
        best[0] = c.x;
        best[1] = c.y;
        best[2] = c.z;
        best[3] = d;
        voxelAttributes(colourOf(k), attributes);
        return true;
    }
    bool hit = false;
    forEachChild(*this, k, box, [&](int32_t child, double* half) {
        hit = findClosestVoxel(child, half, M, tc, t, best, attributes) || hit;
    });
    return hit;
}

void KXMNode::findClosestScreenPoint(int, int, PolygonSelection& polygon, glm::dmat4&, std::vector<KTRPoint>& out,
                                     int tag) {
    if (nodeCount == 0) return;
    double box[6];
    std::copy(boundingBox, boundingBox + 6, box);
    collectVoxels(0, box, polygon, out, tag);
}

void KXMNode::collectVoxels(int32_t k, const double box[6], PolygonSelection& polygon, std::vector<KTRPoint>& out,
                            int tag) const {
    const glm::dvec4 c = centreOf(box);
    const double dx = box[3] - box[0], dy = box[4] - box[1], dz = box[5] - box[2];
    const double radius = std::sqrt(dx * dx + dy * dy + dz * dz) * 0.5;
    if (polygon.intersectionTest(c.x, c.y, c.z, radius) == PolygonSelection::OUTSIDE) return;
    if (isVoxel(k)) {
        if (!polygon.contains(c.x, c.y, c.z)) return;
        const glm::dvec4 s = polygon.project(c.x, c.y, c.z, 1.0);
        KTRPoint point;
        point.index = tag;
        char attributes[5] = {0, 0, 0, 0, 0};
        voxelAttributes(colourOf(k), attributes);
        std::memcpy(point.attributes, attributes, 5);
        point.x = s.z;
        point.y = s.y;
        point.z = s.x;
        point.sortKey = 0;
        out.push_back(point);
        return;
    }
    forEachChild(*this, k, box,
                 [&](int32_t child, double* half) { collectVoxels(child, half, polygon, out, tag); });
}

void KXMNode::getWindowPointCount(int window, int* count) {
    if (!isWindow(window) || nodeCount == 0 || count == nullptr || !isVisibleNode(0, window)) return;
    const int64_t total = int64_t(*count) + countDrawn(0, window);
    *count = static_cast<int>(std::min<int64_t>(total, INT_MAX));
}

int64_t KXMNode::countDrawn(int32_t k, int window) const {
    // Node k is visible; it is drawn unless a child is visible too.
    int64_t drawn = 0;
    bool childVisible = false;
    for (int which = 0; which < 2; ++which) {
        const int32_t child = childOf(k, which);
        if (child == 0 || !isVisibleNode(child, window)) continue;
        childVisible = true;
        drawn += countDrawn(child, window);
    }
    return childVisible ? drawn : 1;
}
