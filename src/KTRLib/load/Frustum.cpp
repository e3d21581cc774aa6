#include "load/Frustum.h"

#include <cmath>
#include <cstring>

std::mutex Frustum::planesMutex;
double Frustum::planes[Frustum::PLANE_DOUBLES] = {};

void Frustum::extractPlanes(const glm::dmat4& m, double out[PLANE_DOUBLES]) {
    // glm indexes [column][row]; row r of m is (m[0][r], m[1][r], m[2][r], m[3][r]).
    const auto row = [&m](int r) { return glm::dvec4(m[0][r], m[1][r], m[2][r], m[3][r]); };
    const glm::dvec4 r3 = row(3);
    const glm::dvec4 eq[6] = {r3 + row(0), r3 - row(0), r3 + row(1), r3 - row(1), r3 + row(2), r3 - row(2)};
    for (int i = 0; i < 6; ++i) {
        const double len = std::sqrt(eq[i].x * eq[i].x + eq[i].y * eq[i].y + eq[i].z * eq[i].z);
        // A degenerate matrix gives a zero normal; dividing would fill the
        // plane with NaN, which fails every comparison and hides everything
        // without telling. Keep the plane as it is instead.
        const double scale = len > 0.0 ? 1.0 / len : 1.0;
        for (int k = 0; k < 4; ++k) out[4 * i + k] = eq[i][k] * scale;
    }
}

void Frustum::publish(const double in[PLANE_DOUBLES]) {
    std::lock_guard<std::mutex> lock(planesMutex);
    std::memcpy(planes, in, sizeof(planes));
}

void Frustum::copyPlanes(double out[PLANE_DOUBLES]) {
    std::lock_guard<std::mutex> lock(planesMutex);
    std::memcpy(out, planes, sizeof(planes));
}
