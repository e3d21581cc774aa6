#pragma once
// Frustum planes of one cloud: 6 x (a, b, c, d), (a, b, c) of unit length,
// in the order left, right, bottom, top, near, far; a point p is on the inner
// side when a px + b py + c pz + d >= 0.
//
// `planes` is the engine's one shared copy: the camera job and the
// isNodeInFrustum call compute their planes locally and publish them whole;
// the renderer reads them. Every access takes `planesMutex`.

#include <mutex>

#include <glm/glm.hpp>

class Frustum {
public:
    static constexpr int PLANE_DOUBLES = 24;

    // Planes of clip matrix m = projection x view x model (column-major), so
    // they lie in the model's own coordinates.
    static void extractPlanes(const glm::dmat4& m, double out[PLANE_DOUBLES]);
    static void publish(const double in[PLANE_DOUBLES]);
    static void copyPlanes(double out[PLANE_DOUBLES]);

    static std::mutex planesMutex;
    static double planes[PLANE_DOUBLES];  // guarded by planesMutex
};
