// Level of detail: which nodes a window shows. Runs on the camera job's
// thread (checkVisibility) and the host thread (unregisterWindow,
// isNodeInFrustum); the window mask is atomic, so neither needs the node
// mutex to flip its own bit.

#include <cmath>

#include "core/ThreadPool.h"
#include "settings/ClipBox.h"
#include "tree/KTRNode.h"

namespace {

bool isWindow(int window) { return window >= 0 && window < 8; }

uint8_t windowBit(int window) { return static_cast<uint8_t>(1u << window); }

void centreOf(const double box[6], double centre[3]) {
    for (int axis = 0; axis < 3; ++axis) centre[axis] = (box[axis] + box[axis + 3]) * 0.5;
}

// The bounding sphere is outside only when it lies wholly behind a plane:
// one that touches a plane from outside within its radius is inside.
bool sphereInFrustum(const double* planes, const double centre[3], double radius) {
    for (int i = 0; i < 6; ++i) {
        const double* p = planes + 4 * i;
        if (p[0] * centre[0] + p[1] * centre[1] + p[2] * centre[2] + p[3] < -radius) return false;
    }
    return true;
}

}  // namespace

// The arguments of one checkVisibility walk, with what every node's size
// test shares computed once: the walk visits every visible node of a cloud
// for every frame. The float and double steps of the size test are those the
// camera job always used, so that a detail setting selects the same levels.
struct KTRNode::VisibilityPass {
    VisibilityPass(int w, double* p, const glm::dvec4& eye, int viewSize, double detail, float fov, ClipBox& box,
                   bool ignore)
        : window(w),
          bit(windowBit(w)),
          planes(p),
          eyeX(static_cast<float>(eye.x)),
          eyeY(static_cast<float>(eye.y)),
          eyeZ(static_cast<float>(eye.z)),
          detailFactor((detail + 0.1) / 100.0),
          pixelFactor(2.0 * std::tan(fov * 0.5) / viewSize),
          clipBox(box),
          ignoreClip(ignore) {}

    // Half the point spacing, scaled by the detail percentage, against the
    // size of one pixel at the node's distance.
    bool passesSizeTest(const double box[6], const double centre[3]) const {
        const float dx = eyeX - static_cast<float>(centre[0]);
        const float dy = eyeY - static_cast<float>(centre[1]);
        const float dz = eyeZ - static_cast<float>(centre[2]);
        const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double sides = (box[3] - box[0]) + (box[4] - box[1]) + (box[5] - box[2]);
        const float spacing = static_cast<float>(sides / 3.0) / 75.0f;
        const float required = static_cast<float>(detailFactor * (spacing * 0.5));
        const float pixel = static_cast<float>(pixelFactor * dist);
        return required > pixel;
    }

    int window;
    uint8_t bit;
    double* planes;
    float eyeX, eyeY, eyeZ;
    double detailFactor;
    double pixelFactor;  // 2 tan(fov / 2) / viewSize; fov is already half the view's
    ClipBox& clipBox;
    bool ignoreClip;
};

bool KTRNode::isNodeInFrustum(double* planes) {
    if (planes == nullptr) return false;
    double centre[3];
    centreOf(boundingBox, centre);
    return sphereInFrustum(planes, centre, radius);
}

void KTRNode::checkVisibility(int window, double* planes, glm::dvec4& eye, int viewSize, double detail, float fov,
                              ClipBox& clipBox, bool skipLod, bool ignoreClip) {
    if (!isWindow(window)) return;
    visit(VisibilityPass(window, planes, eye, viewSize, detail, fov, clipBox, ignoreClip), skipLod);
}

void KTRNode::visit(const VisibilityPass& pass, bool skipLod) {
    double centre[3];
    centreOf(boundingBox, centre);
    bool inside = pass.planes != nullptr && sphereInFrustum(pass.planes, centre, radius);
    if (inside) {
        if (!pass.ignoreClip && pass.clipBox.isActive() && pass.clipBox.getMode() != 1)
            inside = pass.clipBox.testIntersection(centre[0], centre[1], centre[2], radius) != 0;
        if (inside && !skipLod) inside = pass.passesSizeTest(boundingBox, centre);
    }
    if (inside) {
        if ((windowMask.load() & pass.bit) == 0) windowMask.fetch_or(pass.bit);
        // The point-less top levels above the level-of-detail levels are
        // always entered: their children are not tested for size.
        const bool childSkipLod = pointCount == 0;
        // A point node's children are point nodes (buildChild makes no
        // other kind), so the walk stays here instead of re-entering through
        // the interface for every node.
        for (auto& child : children) static_cast<KTRNode*>(child.get())->visit(pass, childSkipLod);
        return;
    }
    if ((windowMask.load() & pass.bit) == 0) return;
    unregisterWindow(pass.window);
    if (windowMask.load() == 0) unload(true);
}

void KTRNode::unregisterWindow(int window) {
    if (!isWindow(window)) return;
    windowMask.fetch_and(static_cast<uint8_t>(~windowBit(window)));
    getDiskThreadPool()->DeleteJob(loadJobKey(window));
    for (auto& child : children) child->unregisterWindow(window);
}
