#pragma once
// Where a newly opened cloud is drawn: its box centre moved to the origin
// and, for a cloud far from the origin (geo-referenced data), turned so that
// the direction from the origin to its centre becomes +Z.

#include <glm/glm.hpp>

struct CloudPlacement {
    glm::dmat4 matrix{1.0};  // stored coordinates -> drawing coordinates
    double sizeSum = 0.0;    // sum of the box's three side lengths

    // box: minimum x, y, z, then maximum x, y, z. A box with a value that is
    // not finite (a damaged header) is placed like an empty one.
    static CloudPlacement ForBox(const double box[6]);
    // The sum of the box's three side lengths, whatever its values.
    static double SizeSum(const double box[6]);
};
