#pragma once
// The cameras that setCamera stores (host thread) and camera jobs read
// (cachePool thread), one per window, all under the camera mutex. Keeping one
// per window lets every window's job see its own camera even when several
// windows report before the camera pool runs.

#include <mutex>

class CameraStore {
public:
    static constexpr int WINDOWS = 8;

    struct Camera {
        int prevWindow = 0;
        double prevViewMatrix[16] = {};        // column-major
        double prevProjectionMatrix[16] = {};  // column-major
        double prevEyePosition[3] = {};        // world coordinates
        int prevViewSize = 0;                  // viewport size in pixels
        double prevFov = 0.0;                  // full field of view, degrees
    };

    static bool isWindow(int window) { return window >= 0 && window < WINDOWS; }
    // Ignored for a window outside 0..7.
    static void store(const Camera& camera);
    // False when no camera was ever stored for the window.
    static bool copy(int window, Camera& out);

private:
    static std::mutex cameraMutex;
    static Camera cameras[WINDOWS];  // guarded by cameraMutex
    static bool stored[WINDOWS];     // guarded by cameraMutex
};
