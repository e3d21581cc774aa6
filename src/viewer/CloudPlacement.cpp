#include "CloudPlacement.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

namespace {
// Centres further from the origin than this lose float precision when drawn
// and are turned so that their local vertical is +Z.
constexpr float kFarCentre = 6.25e6f;

glm::dmat4 TurnToPlusZ(const glm::dvec3& centre) {
    const glm::dvec3 n = centre / glm::length(centre);
    const glm::dvec3 axis(n.y, -n.x, 0.0);
    const double axisLength = glm::length(axis);
    if (axisLength == 0.0) {
        // The centre lies on the Z axis: the cross product gives no axis.
        // On +Z nothing needs turning; on -Z a half turn about X brings it up.
        return n.z > 0.0 ? glm::dmat4(1.0) : glm::rotate(glm::dmat4(1.0), glm::pi<double>(), glm::dvec3(1, 0, 0));
    }
    const double angle = std::acos(std::clamp(n.z, -1.0, 1.0));
    return glm::rotate(glm::dmat4(1.0), angle, axis / axisLength);
}
}  // namespace

double CloudPlacement::SizeSum(const double box[6]) {
    return (box[3] - box[0]) + (box[4] - box[1]) + (box[5] - box[2]);
}

CloudPlacement CloudPlacement::ForBox(const double box[6]) {
    CloudPlacement placement;
    for (int i = 0; i < 6; ++i) {
        if (!std::isfinite(box[i])) return placement;
    }
    const glm::dvec3 minimum(box[0], box[1], box[2]);
    const glm::dvec3 maximum(box[3], box[4], box[5]);
    const glm::dvec3 centre = (minimum + maximum) / 2.0;
    placement.matrix = glm::translate(glm::dmat4(1.0), -centre);
    if (glm::length(glm::vec3(centre)) > kFarCentre) {
        placement.matrix = TurnToPlusZ(centre) * placement.matrix;
    }
    placement.sizeSum = SizeSum(box);
    return placement;
}
