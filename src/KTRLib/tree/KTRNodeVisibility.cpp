// Level of detail: which nodes a window shows. Runs on the camera job's
// thread (checkVisibility) and the host thread (unregisterWindow,
// isNodeInFrustum); the window mask is atomic, so neither needs the node
// mutex to flip its own bit.

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ThreadPool.h"
#include "settings/ClipBox.h"
#include "tree/KTRNode.h"

namespace {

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

// The arguments of one checkVisibility walk, with what every node's tests
// share worked out once: the walk visits every visible node of a cloud for
// every frame. The float and double steps of the size test are those the
// camera job always used, so that a detail setting selects the same levels.
struct KTRNode::VisibilityPass {
    VisibilityPass(int w, double* p, const glm::dvec4& eye, int viewSize, double detail, float fov, ClipBox& box,
                   bool ignoreClip)
        : window(w),
          bit(windowBit(w)),
          planes(p),
          eyeX(static_cast<float>(eye.x)),
          eyeY(static_cast<float>(eye.y)),
          eyeZ(static_cast<float>(eye.z)),
          detailFactor((detail + 0.1) / 100.0),
          pixelFactor(2.0 * std::tan(fov * 0.5) / viewSize),
          clipBox(box),
          // Nobody changes the box during a walk (the camera job walks with
          // its own copy), so whether it culls is the same for every node.
          clipCulls(!ignoreClip && box.isActive() && box.getMode() != 1) {}

    // Half the point spacing, scaled by the detail percentage, against the
    // size of one pixel at the node's distance.
    bool passesSizeTest(const WalkEntry& e) const {
        const float dx = eyeX - static_cast<float>(e.centre[0]);
        const float dy = eyeY - static_cast<float>(e.centre[1]);
        const float dz = eyeZ - static_cast<float>(e.centre[2]);
        const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
        const float required = static_cast<float>(detailFactor * (e.spacing * 0.5));
        const float pixel = static_cast<float>(pixelFactor * dist);
        return required > pixel;
    }

    bool inside(const WalkEntry& e, bool skipLod) const {
        if (planes == nullptr || !sphereInFrustum(planes, e.centre, e.radius)) return false;
        if (clipCulls && clipBox.testIntersection(e.centre[0], e.centre[1], e.centre[2], e.radius) == 0) return false;
        return skipLod || passesSizeTest(e);
    }

    int window;
    uint8_t bit;
    double* planes;
    float eyeX, eyeY, eyeZ;
    double detailFactor;
    double pixelFactor;  // 2 tan(fov / 2) / viewSize; fov is already half the view's
    ClipBox& clipBox;
    bool clipCulls;
};

bool KTRNode::isNodeInFrustum(double* planes) {
    if (planes == nullptr) return false;
    double centre[3];
    getNodeCenter(centre);
    return sphereInFrustum(planes, centre, radius);
}

const KTRNode::WalkEntry* KTRNode::walkEntries() {
    if (const WalkEntry* table = walkTable.load(std::memory_order_acquire)) return table;
    std::lock_guard<std::mutex> lock(walkTableCreation);
    if (const WalkEntry* table = walkTable.load(std::memory_order_relaxed)) return table;
    std::vector<WalkEntry> entries;
    appendWalkEntries(entries);
    auto* table = new WalkEntry[entries.size()];
    std::copy(entries.begin(), entries.end(), table);
    walkTable.store(table, std::memory_order_release);
    return table;
}

void KTRNode::appendWalkEntries(std::vector<WalkEntry>& table) {
    const size_t at = table.size();
    WalkEntry entry;
    getNodeCenter(entry.centre);
    entry.radius = radius;
    const double sides = (boundingBox[3] - boundingBox[0]) + (boundingBox[4] - boundingBox[1]) +
                         (boundingBox[5] - boundingBox[2]);
    entry.spacing = static_cast<float>(sides / 3.0) / 75.0f;
    entry.node = this;
    table.push_back(entry);
    // A point node's children are point nodes (buildChild makes no other
    // kind). The depth is bounded by the tree's build.
    for (auto& child : children) static_cast<KTRNode*>(child.get())->appendWalkEntries(table);
    table[at].end = static_cast<uint32_t>(table.size());
}

void KTRNode::checkVisibility(int window, double* planes, glm::dvec4& eye, int viewSize, double detail, float fov,
                              ClipBox& clipBox, bool skipLod, bool ignoreClip) {
    if (!isWindow(window)) return;
    walk(VisibilityPass(window, planes, eye, viewSize, detail, fov, clipBox, ignoreClip), walkEntries(), 0, skipLod);
}

bool KTRNode::walk(const VisibilityPass& pass, const WalkEntry* table, uint32_t index, bool skipLod) {
    const WalkEntry& entry = table[index];
    KTRNode& node = *entry.node;
    const uint8_t mask = node.windowMask.load();
    const uint8_t below = node.loadsBelow.load(std::memory_order_relaxed);
    const uint8_t without = static_cast<uint8_t>(below & ~pass.bit);
    if (!pass.inside(entry, skipLod)) {
        if (without != below) node.loadsBelow.store(without, std::memory_order_relaxed);
        if ((mask & pass.bit) == 0) return false;
        node.unregisterWindow(pass.window);
        if (node.windowMask.load() == 0) node.unload(true);
        return false;
    }
    if ((mask & pass.bit) == 0) node.windowMask.fetch_or(pass.bit);
    bool wanted = !node.holdsData();
    if (index + 1 < entry.end) {
        // The point-less top levels above the level-of-detail levels are
        // always entered: their children are not tested for size. The
        // original count never changes; the live one does, under edits
        // running beside this walk.
        const bool childSkipLod = node.originalPointCount == 0;
        for (uint32_t child = index + 1; child < entry.end; child = table[child].end) {
            if (walk(pass, table, child, childSkipLod)) wanted = true;
        }
    }
    const uint8_t now = wanted ? static_cast<uint8_t>(below | pass.bit) : without;
    if (now != below) node.loadsBelow.store(now, std::memory_order_relaxed);
    return wanted;
}

void KTRNode::unregisterWindow(int window) {
    if (!isWindow(window)) return;
    windowMask.fetch_and(static_cast<uint8_t>(~windowBit(window)));
    getDiskThreadPool()->DeleteJob(loadJobKey(window));
    for (auto& child : children) child->unregisterWindow(window);
}
