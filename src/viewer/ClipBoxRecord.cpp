#include "ClipBoxRecord.h"

ClipBoxRecord ClipBoxRecord::ForBox(const glm::vec3& centre, const glm::vec3& halfSize) {
    ClipBoxRecord record;
    for (int axis = 0; axis < 3; ++axis) {
        double* positive = &record.planes[6 * axis];
        double* negative = &record.planes[6 * (axis + 3)];
        positive[axis] = 1.0;
        negative[axis] = -1.0;
        // Only the face's own coordinate of its point matters to the plane.
        positive[3 + axis] = static_cast<double>(centre[axis] + halfSize[axis]);
        negative[3 + axis] = static_cast<double>(centre[axis] - halfSize[axis]);
    }
    return record;
}
