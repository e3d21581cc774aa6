#include "load/CameraJob.h"

#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include "core/EnginePools.h"
#include "load/CameraStore.h"
#include "load/Frustum.h"
#include "settings/ClipBox.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"

std::mutex CameraJob::runMutex;

void CameraJob::queue(int window) {
    cachePool.AddJob([window] { run(window); }, jobKey(window));
}

void CameraJob::run(int window) {
    std::lock_guard<std::mutex> serial(runMutex);
    std::shared_lock<std::shared_mutex> engine(mutex_);
    CameraStore::Camera camera;
    const bool haveCamera = CameraStore::copy(window, camera);
    std::queue<KTRInterface*>().swap(cacheQueue);
    if (!haveCamera) return;

    const float fovHalf = static_cast<float>(static_cast<double>(static_cast<float>(camera.prevFov)) * 0.5 *
                                             0.017453292519943295);
    const glm::dmat4 projectionView =
        glm::make_mat4(camera.prevProjectionMatrix) * glm::make_mat4(camera.prevViewMatrix);
    const glm::dvec4 worldEye(camera.prevEyePosition[0], camera.prevEyePosition[1], camera.prevEyePosition[2], 1.0);
    // The job's own copy: the host may reset the global box at any time, and
    // the transformation set per cloud below is this job's business alone.
    ClipBox clip(clipBox);

    for (PointCloud* cloud : pointClouds) {
        if (!cloud->isEnabled() || !cloud->isLoaded()) continue;
        KTRInterface* root = cloud->getKTR()->getRootNode().get();
        if (root == nullptr) continue;
        const PointCloud::Snapshot settings = cloud->getSnapshot();
        double planes[Frustum::PLANE_DOUBLES];
        Frustum::extractPlanes(projectionView * settings.modelMatrix, planes);
        Frustum::publish(planes);
        clip.setTransformation(settings.modelMatrix);
        glm::dvec4 eye = glm::inverse(settings.modelMatrix) * worldEye;
        root->checkVisibility(camera.prevWindow, planes, eye, camera.prevViewSize,
                              static_cast<double>(settings.properties.detail), fovHalf, clip, true,
                              settings.properties.ignoreClipBox);
        cacheQueue.push(root);
    }
    // All roots level by level. This decides which loads are queued, not
    // which run first: the disk pool serves keyed jobs in its map's order.
    // A point node pushes only children with something to load below, so a
    // still camera's pass ends at the roots.
    while (!cacheQueue.empty()) {
        KTRInterface* node = cacheQueue.front();
        cacheQueue.pop();
        node->cache(window, &cacheQueue);
    }
}
