// Per-cloud render settings, placement and mask, and the questions hosts ask
// about a cloud's extent and size. The cloud guards its settings itself
// (PointCloud), since the camera job reads them while these run.

#include <cstring>

#include <glm/gtc/type_ptr.hpp>

#include "FerroxEngine.h"
#include "capi/CloudLookup.h"
#include "core/ForkedChild.h"
#include "format/KTRHeader.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"

extern "C" {

// Every property except hideSelectedPoints is overwritten in one editProperties call. A host
// therefore passes all of its current values each time, not only the one it changes. An unknown id
// or a cloud that is not loaded leaves everything as it was.
FERROX_API void setPointCloudProperties(int id, int detail, int rgb, bool smoothing, bool useLasColours,
                                        bool ignoreClipBox, float pointSize, float pointRatioFactor, float red,
                                        float green, float blue, float brightness, float contrast, float opacity,
                                        float range, float strength, float resolution) {
    if (ForkedChild::refuses()) return;
    withPointCloud(id, [&](PointCloud& cloud) {
        // hideSelectedPoints keeps its value: only setHideSelectedPoints sets it.
        cloud.editProperties([&](PointCloudProperties& p) {
            p.detail = detail;
            p.rgb = rgb;
            p.smoothing = smoothing;
            p.useLasColours = useLasColours;
            p.ignoreClipBox = ignoreClipBox;
            p.pointSize = pointSize;
            p.pointRatioFactor = pointRatioFactor;
            p.red = red;
            p.green = green;
            p.blue = blue;
            p.brightness = brightness;
            p.contrast = contrast;
            p.opacity = opacity;
            p.range = range;
            p.strength = strength;
            p.resolution = resolution;
        });
    });
}

FERROX_API void setHideSelectedPoints(int id, bool hide) {
    if (ForkedChild::refuses()) return;
    withPointCloud(id, [&](PointCloud& cloud) {
        cloud.editProperties([&](PointCloudProperties& p) { p.hideSelectedPoints = hide; });
    });
}

// glm::make_mat4 reads the 16 doubles in column-major order, so the translation is matrix[12..14].
// A null matrix changes nothing.
FERROX_API void setPointCloudPosition(int id, const double matrix[16]) {
    if (ForkedChild::refuses()) return;
    if (matrix == nullptr) return;
    withPointCloud(id, [&](PointCloud& cloud) { cloud.setModelMatrix(glm::make_mat4(matrix)); });
}

FERROX_API void setScale(int id, double scale) {
    if (ForkedChild::refuses()) return;
    withPointCloud(id, [&](PointCloud& cloud) { cloud.setScale(scale); });
}

// A masked cloud drops out of every collectCloudTargets call that asks for VISIT_UNMASKED, so
// selection and editing calls skip it.
FERROX_API void setMask(int id, bool mask) {
    if (ForkedChild::refuses()) return;
    withPointCloud(id, [&](PointCloud& cloud) { cloud.setMask(mask); });
}

// The root box's two corners, box[0..2] and box[3..5], go through the model matrix with w = 1 and
// no divide. For example, a model that only scales by 2 turns {0,0,0,1,1,1} into {0,0,0,2,2,2}.
FERROX_API void getBoundingBox(int id, double out[6]) {
    if (ForkedChild::refuses()) return;
    if (out == nullptr) return;
    withPointCloud(id, [&](PointCloud& cloud) {
        const double* box = cloud.getKTR()->getRootNode()->getBoundingBox();
        const glm::dmat4 model = cloud.getModelMatrix();
        // The corners are mapped as they are, not re-sorted: after a rotation
        // or a negative scale a first value may exceed its second.
        const glm::dvec4 p = model * glm::dvec4(box[0], box[1], box[2], 1.0);
        const glm::dvec4 q = model * glm::dvec4(box[3], box[4], box[5], 1.0);
        const double result[6] = {p.x, p.y, p.z, q.x, q.y, q.z};
        // The result is built in a local array and copied in one step, so out holds either all six
        // values or none, never a partial box.
        std::memcpy(out, result, sizeof result);
    });
}

// Writes the header's stored bounds exactly as they are, with no model matrix applied, unlike
// getBoundingBox.
FERROX_API void getOrigin(int id, double out[6]) {
    if (ForkedChild::refuses()) return;
    if (out == nullptr) return;
    withPointCloud(id, [&](PointCloud& cloud) {
        cloud.getKTR()->getHeader()->getBounds(out);
    });
}

// The wait on the undo pool comes first, so the total counts every undo or redo queued before the
// call. The root adds its points into total, and an unknown or unloaded cloud gives 0.
FERROX_API long long getPointCount(int id) {
    if (ForkedChild::refuses()) return 0;
    return withSettledPointCloud(id, 0LL, [](PointCloud& cloud) {
        long long total = 0;
        cloud.getKTR()->getRootNode()->getTotalPointCount(&total);
        return total;
    });
}

// Reads the header's node count without waiting for history, and narrows it to int.
FERROX_API int getNodeCount(int id) {
    if (ForkedChild::refuses()) return 0;
    return withPointCloud(id, 0, [](PointCloud& cloud) { return int(cloud.getKTR()->getHeader()->getNodeCount()); });
}
}
