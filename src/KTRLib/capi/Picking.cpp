// Picking: the point under a cursor, the loaded point nearest a world
// position, and the points a window shows.
//
// Threads: findClosestPoint runs on the host's GL thread (it reads the last
// frame's depth); the others on any host thread. All searches hold the
// engine lock shared; each node's vertices are read under its batch mutex.

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "FerroxEngine.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "settings/PolygonSelection.h"
#include "render/OpenGLRenderer.h"
#include "settings/ClipBox.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"

namespace {

// Calls fn(root) for every enabled, loaded cloud in list order. Caller
// holds the engine lock.
template <typename Fn>
void forEachEnabledRoot(Fn&& fn) {
    for (PointCloud* cloud : pointClouds) {
        if (!cloud->isEnabled() || !cloud->isLoaded()) continue;
        auto& root = cloud->getKTR()->getRootNode();
        if (root) fn(*cloud, *root);
    }
}

}  // namespace

extern "C" {

FERROX_API int findWorldPoint(const double view[16], const double projection[16], const double position[3],
                              double point[4], char attributes[5]) {
    if (ForkedChild::refuses()) return -1;
    if (view == nullptr || projection == nullptr || position == nullptr || point == nullptr ||
        attributes == nullptr)
        return -1;
    try {
        const glm::dmat4 PV = glm::make_mat4(projection) * glm::make_mat4(view);
        const glm::dvec4 world(position[0], position[1], position[2], 1.0);
        // Distances are measured between the images of world positions under
        // PV, whatever a cloud's own scale: the cloud's model matrix is part
        // of the transform, so clouds compete fairly.
        const glm::dvec4 tc = PV * world;
        int result = -1;
        std::shared_lock<std::shared_mutex> lock(mutex_);
        forEachEnabledRoot([&](PointCloud& cloud, KTRInterface& root) {
            const PointCloud::Snapshot settings = cloud.getSnapshot();
            const glm::dmat4& model = settings.modelMatrix;
            const glm::dvec4 t = glm::inverse(model) * world;
            // This cloud's own view of the clip box: its placement, and none
            // at all when it ignores the box.
            ClipBox clip(clipBox);
            clip.setTransformation(model);
            if (settings.properties.ignoreClipBox) clip.setActive(false);
            if (!root.findClosestPoint(clip, PV * model, tc, t, point, attributes)) return;
            result = cloud.getID();
            const glm::dvec4 found = model * glm::dvec4(point[0], point[1], point[2], 1.0);
            point[0] = found.x;
            point[1] = found.y;
            point[2] = found.z;
        });
        return result;
    } catch (...) {
        printFailure("findWorldPoint");
        return -1;
    }
}

FERROX_API int findClosestPoint(const double view[16], const double projection[16], const int viewport[4], int x,
                                int y, double point[4], char attributes[5]) {
    if (ForkedChild::refuses()) return -1;
    if (view == nullptr || projection == nullptr || viewport == nullptr || point == nullptr ||
        attributes == nullptr)
        return -1;
    try {
        if (!renderer.findClosestCursorPoint(x, y, point)) return -1;
        const PolygonSelection pick(glm::make_mat4(projection) * glm::make_mat4(view), viewport, nullptr, 0);
        const glm::dvec4 w = pick.unProject(point[0], point[1], point[2], 1.0);
        const double position[3] = {w.x, w.y, w.z};
        return findWorldPoint(view, projection, position, point, attributes);
    } catch (...) {
        printFailure("findClosestPoint");
        return -1;
    }
}

FERROX_API void getWindowPoints(int window, double* xyz, char* attributes, long long start, long long max) {
    if (ForkedChild::refuses()) return;
    if (xyz == nullptr || attributes == nullptr) return;
    try {
        long long written = 0, seen = 0;
        std::shared_lock<std::shared_mutex> lock(mutex_);
        forEachEnabledRoot([&](PointCloud&, KTRInterface& root) {
            root.getWindowPoints(window, xyz, attributes, start, max, &written, &seen);
        });
    } catch (...) {
        printFailure("getWindowPoints");
    }
}

FERROX_API int getWindowPointCount(int window) {
    if (ForkedChild::refuses()) return 0;
    try {
        int count = 0;
        std::shared_lock<std::shared_mutex> lock(mutex_);
        forEachEnabledRoot([&](PointCloud&, KTRInterface& root) { root.getWindowPointCount(window, &count); });
        return count;
    } catch (...) {
        printFailure("getWindowPointCount");
        return 0;
    }
}

}  // extern "C"
