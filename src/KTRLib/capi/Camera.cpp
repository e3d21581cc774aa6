// Camera and cache callback: the host reports a camera per window and hears
// of node loads. setCamera returns at once unless asked to wait for loads.

#include <algorithm>
#include <memory>
#include <vector>
#include <mutex>
#include <shared_mutex>

#include <glm/gtc/type_ptr.hpp>

#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "load/CameraJob.h"
#include "load/CameraStore.h"
#include "load/Frustum.h"
#include "tree/Callbacks.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"

namespace {

// Waits for the camera pool, then for the disk pools that the open clouds'
// loads run on (one per node kind: a voxel model first in the list must not
// leave a point cloud's loads unawaited). Never holds the engine lock while
// it waits; the pools are static, so they outlive a cloud closed meanwhile.
void waitForLoads() {
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        if (pointClouds.empty()) return;
    }
    cachePool.WaitAll();
    std::vector<ThreadPool*> pools;
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        for (PointCloud* cloud : pointClouds) {
            const std::shared_ptr<KTR> ktr = cloud->getKTR();
            if (!ktr || !ktr->getRootNode()) continue;
            ThreadPool* pool = ktr->getRootNode()->getDiskThreadPool();
            if (pool != nullptr && std::find(pools.begin(), pools.end(), pool) == pools.end()) pools.push_back(pool);
        }
    }
    for (ThreadPool* pool : pools) pool->WaitAll();
}

}  // namespace

extern "C" {

FERROX_API void setCamera(int window, const double view[16], const double projection[16], const double eye[3],
                          int viewSize, bool waitForCache, double fov) {
    if (ForkedChild::refuses()) return;
    try {
        if (!CameraStore::isWindow(window) || view == nullptr || projection == nullptr || eye == nullptr) return;
        CameraStore::Camera camera;
        camera.prevWindow = window;
        std::copy(view, view + 16, camera.prevViewMatrix);
        std::copy(projection, projection + 16, camera.prevProjectionMatrix);
        std::copy(eye, eye + 3, camera.prevEyePosition);
        camera.prevViewSize = viewSize;
        camera.prevFov = fov;
        CameraStore::store(camera);
        CameraJob::queue(window);
        if (waitForCache) waitForLoads();
    } catch (...) {
        printFailure("setCamera");
    }
}

FERROX_API bool isNodeInFrustum(int id, int nodeIndex, const double view[16], const double projection[16]) {
    if (ForkedChild::refuses()) return false;
    try {
        if (view == nullptr || projection == nullptr) return false;
        std::shared_lock<std::shared_mutex> lock(mutex_);
        PointCloud* cloud = findPointCloud(id);
        if (cloud == nullptr || !cloud->isLoaded()) return false;
        KTRInterface* node = cloud->getKTR()->getNode(nodeIndex);
        if (node == nullptr) return false;
        double planes[Frustum::PLANE_DOUBLES];
        Frustum::extractPlanes(glm::make_mat4(projection) * glm::make_mat4(view) * cloud->getModelMatrix(), planes);
        Frustum::publish(planes);
        return node->isNodeInFrustum(planes);
    } catch (...) {
        printFailure("isNodeInFrustum");
        return false;
    }
}

FERROX_API void unregisterWindow(int window) {
    if (ForkedChild::refuses()) return;
    try {
        if (!CameraStore::isWindow(window)) return;
        std::shared_lock<std::shared_mutex> lock(mutex_);
        for (PointCloud* cloud : pointClouds) cloud->unregisterWindow(window);
    } catch (...) {
        printFailure("unregisterWindow");
    }
}

FERROX_API void registerCacheCallback(FerroxCacheCallback callback) {
    if (ForkedChild::refuses()) return;
    if (callback != nullptr) Callbacks::SetupCacheCallback.store(callback);
}

}  // extern "C"
