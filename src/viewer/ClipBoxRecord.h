#pragma once
// The six face records (outward normal, then a point on the face) that the
// engine's activateClipBox takes, faces +X, +Y, +Z, -X, -Y, -Z.

#include <array>

#include <glm/glm.hpp>

struct ClipBoxRecord {
    std::array<double, 36> planes{};

    // centre and half sizes as the control panel holds them; the sums are
    // formed in float, as the panel's values are floats.
    static ClipBoxRecord ForBox(const glm::vec3& centre, const glm::vec3& halfSize);
};
