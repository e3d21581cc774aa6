/*
 * Holds one camera slot per window with a stored flag. store overwrites a slot and copy reads one,
 * both under a single mutex.
 */
#include "load/CameraStore.h"

std::mutex CameraStore::cameraMutex;
CameraStore::Camera CameraStore::cameras[CameraStore::WINDOWS];
bool CameraStore::stored[CameraStore::WINDOWS] = {};

void CameraStore::store(const Camera& camera) {
    // The window is checked before locking, and a camera for a window outside the range is dropped
    // without notice.
    if (!isWindow(camera.prevWindow)) return;
    std::lock_guard<std::mutex> lock(cameraMutex);
    cameras[camera.prevWindow] = camera;
    stored[camera.prevWindow] = true;
}

bool CameraStore::copy(int window, Camera& out) {
    if (!isWindow(window)) return false;
    std::lock_guard<std::mutex> lock(cameraMutex);
    if (!stored[window]) return false;
    out = cameras[window];
    return true;
}
