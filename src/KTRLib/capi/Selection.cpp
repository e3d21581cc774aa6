// Selection: spheres, boxes, lassos, all, invert, clear, and reading the
// selected points back.
//
// Threads: every call runs on a host thread and holds the point nodes'
// processing_mutex (one selection, editing or history call at a time: they
// share the processing pool and the act-once filters) from start to end, and
// the engine lock shared only while it gathers the clouds (CloudTargets.h):
// a streamed node is read from its server without the engine lock. The node
// work runs on the processing pool and each root waits for it. The filters
// are global and written here only between pool runs.

#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "FerroxEngine.h"
#include "capi/CloudTargets.h"
#include "core/EnginePools.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "core/PointWork.h"
#include "edit/CallRecording.h"
#include "edit/HistoryTracker.h"
#include "settings/PolygonSelection.h"
#include "render/RenderCall.h"
#include "settings/Classifications.h"
#include "settings/ClipBox.h"
#include "settings/Match.h"
#include "settings/PointEditor.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"

namespace {

// Runs fn(target) for every cloud the call visits. The engine lock is held
// only while the clouds are gathered (see CloudTargets.h), never while nodes
// are read.
template <typename Fn>
void forEachRoot(unsigned visit, Fn&& fn) {
    for (const CloudTarget& target : collectCloudTargets(visit)) fn(target, target.root());
}

// Runs fn(target, root) for every cloud the call visits, under the
// engine-level mutex; no exception leaves it (what: the C function, for the
// failure line). False when it failed.
template <typename Fn>
bool serialisedForEachRoot(unsigned visit, Fn&& fn, const char* what = __builtin_FUNCTION()) noexcept {
    try {
        PointWork work;
        forEachRoot(visit, fn);
        return true;
    } catch (...) {
        printFailure(what);
        return false;
    }
}

// The clip box as one cloud sees it: placed by the cloud's model matrix,
// and taking no part when the host left it off or the cloud ignores it.
// A copy, so the global's transformation stays the host's.
ClipBox clipFor(const CloudTarget& cloud) {
    const PointCloud::Snapshot& settings = cloud.settings;
    ClipBox clip(clipBox);
    clip.setTransformation(settings.modelMatrix);
    clip.setActive(clip.isActive() && !settings.properties.ignoreClipBox);
    return clip;
}

// How much one world unit measures in the cloud's coordinates: exact for a
// placement of rotations, translations and one scale, as hosts give them.
double worldToCloudLength(const CloudTarget& cloud) {
    const double det = std::fabs(glm::determinant(glm::dmat3(cloud.settings.modelMatrix)));
    return det > 0.0 ? 1.0 / std::cbrt(det) : 0.0;
}

// A shape that paints (an active point editor) paints no cloud that is open
// read-only: it changes neither the file nor the colours shown.
void sayPaintNotMade() {
    if (pointEditor.isActive()) sayNotEditable(VISIT_UNMASKED, false);
}

// The call's frame for the filtered selections: the engine-level mutex and
// processingAtomic for the whole call; at its end
// (also when nothing was visited, or on an exception) the clip box and the
// match go off, and the point editor too when asked, and a paint that was
// put back leaves nothing in the undo recording (CallRecording).
class FilteredCall {
public:
    explicit FilteredCall(bool editorOff) : editorOff(editorOff) {
        processingAtomic.store(true);
    }
    ~FilteredCall() {
        try {
            recording.settle(work.call());
        } catch (...) {
            printFailure("a paint's undo recording");
        }
        clipBox.setActive(false);
        match.setActive(false, false, nullptr, 0.0f, 0.0f);
        if (editorOff) pointEditor.setActive(false);
        processingAtomic.store(false);
    }
    FilteredCall(const FilteredCall&) = delete;
    FilteredCall& operator=(const FilteredCall&) = delete;

private:
    const bool editorOff;
    PointWork work;
    CallRecording recording;  // made once work holds the call
};

// The six face planes of a world box (15 doubles) in the cloud's
// coordinates: each world face {p : (p - c) . a = e} becomes the face
// {q : (q - m) . (M^T a) = e} of the cloud point q with p = M q, so the
// normals go through M's transpose and the half extents shrink by their
// lengths. False for an axis without a direction.
bool boxPlanes(const CloudTarget& cloud, const double* volume, std::vector<glm::dvec3>& planes) {
    const glm::dmat4 model = cloud.settings.modelMatrix;
    const glm::dvec3 m(cloud.toCloud(glm::dvec4(volume[0], volume[1], volume[2], 1.0)));
    const glm::dmat3 transposed = glm::transpose(glm::dmat3(model));
    planes.clear();
    for (int k = 0; k < 3; ++k) {
        const double* axis = volume + 3 + 4 * k;
        const glm::dvec3 a(axis[0], axis[1], axis[2]);
        const double length = glm::length(a);
        if (!(length > 0.0) || !std::isfinite(length)) return false;
        const glm::dvec3 n = transposed * (a / length);
        const double scale = glm::length(n);
        if (!(scale > 0.0) || !std::isfinite(scale)) return false;
        const glm::dvec3 u = n / scale;
        const double e = axis[3] / scale;
        planes.push_back(u);
        planes.push_back(m + e * u);
        planes.push_back(-u);
        planes.push_back(m - e * u);
    }
    return true;
}

// Scratch vertices of the node getSelectedPoints decodes: the largest node.
// Guarded by processing_mutex.
std::vector<unsigned char> selectPointBuffer(size_t(65535) * GPUBatch::POINT_VERTEX_SIZE);

}  // namespace

extern "C" {

FERROX_API void selectPointsByVolume(const double* volume, int type, bool deselect, bool outside) {
    if (ForkedChild::refuses()) return;
    try {
        FilteredCall call(true);
        if (volume == nullptr || (type != 4 && type != 15)) return;
        sayPaintNotMade();
        forEachRoot(VISIT_UNMASKED | (type == 4 ? VISIT_EDITABLE : 0), [&](const CloudTarget& cloud, KTRInterface& root) {
            ClipBox clip = clipFor(cloud);
            bool deselecting = deselect, outsideFlag = outside;
            if (type == 4) {
                glm::dvec3 centre(cloud.toCloud(glm::dvec4(volume[0], volume[1], volume[2], 1.0)));
                double radius = volume[3] * worldToCloudLength(cloud);
                root.selectPointsBySphere(centre, radius, deselecting, clip, match, classifications, pointEditor);
            } else {
                std::vector<glm::dvec3> planes;
                if (!boxPlanes(cloud, volume, planes)) return;
                root.selectPointsByCube(planes, deselecting, outsideFlag, clip, match, classifications, pointEditor);
            }
        });
    } catch (...) {
        printFailure("selectPointsByVolume");
    }
}

FERROX_API void selectPointsByScreen(const double view[16], const double projection[16], const int viewport[4],
                                     const int* xy, int count, bool deselect, bool outside) {
    if (ForkedChild::refuses()) return;
    try {
        FilteredCall call(true);
        if (view == nullptr || projection == nullptr || viewport == nullptr || xy == nullptr || count < 3) return;
        sayPaintNotMade();
        const glm::dmat4 PV = glm::make_mat4(projection) * glm::make_mat4(view);
        forEachRoot(VISIT_UNMASKED | VISIT_EDITABLE, [&](const CloudTarget& cloud, KTRInterface& root) {
            ClipBox clip = clipFor(cloud);
            PolygonSelection polygon(PV * cloud.settings.modelMatrix, viewport, xy, count);
            bool deselecting = deselect, outsideFlag = outside;
            root.selectPointsByPolygon(polygon, deselecting, outsideFlag, clip, match, classifications, pointEditor);
        });
    } catch (...) {
        printFailure("selectPointsByScreen");
    }
}

FERROX_API void selectAllPoints(void) {
    if (ForkedChild::refuses()) return;
    try {
        FilteredCall call(false);
        const bool filtered = clipBox.isActive() || match.isActive() || classifications.isAnyClassHidden();
        // Selecting everything makes the selection steps before it pointless.
        if (!filtered) historyTracker.removeTypeFromHistory(0);
        if (filtered) sayPaintNotMade();
        forEachRoot(VISIT_UNMASKED, [&](const CloudTarget& cloud, KTRInterface& root) {
            if (!filtered) {
                root.selectAllPoints();
                return;
            }
            // A sphere round the whole cloud (its own coordinates) carries
            // the filters; an active point editor then paints.
            ClipBox clip = clipFor(cloud);
            double c[3];
            root.getNodeCenter(c);
            glm::dvec3 centre(c[0], c[1], c[2]);
            double radius = 9999999999.0;
            bool deselect = false;
            root.selectPointsBySphere(centre, radius, deselect, clip, match, classifications, pointEditor);
        });
    } catch (...) {
        printFailure("selectAllPoints");
    }
}

FERROX_API void clearSelectedPoints(void) {
    if (ForkedChild::refuses()) return;
    try {
        PointWork work;
        // The selection steps would put back bits of a selection now gone.
        historyTracker.removeTypeFromHistory(0);
        forEachRoot(VISIT_ENABLED, [](const CloudTarget&, KTRInterface& root) { root.clearSelectedPoints(); });
    } catch (...) {
        printFailure("clearSelectedPoints");
    }
}

FERROX_API void invertSelectedPoints(void) {
    if (ForkedChild::refuses()) return;
    serialisedForEachRoot(VISIT_UNMASKED, [](const CloudTarget&, KTRInterface& root) { root.invertSelectedPoints(); });
}

FERROX_API long long getSelectedPointsCount(void) {
    if (ForkedChild::refuses()) return 0;
    long long total = 0;
    // A count that stopped part way is no count of the selection.
    const bool counted = serialisedForEachRoot(
        VISIT_ENABLED, [&](const CloudTarget&, KTRInterface& root) { root.getSelectedPointsCount(&total); });
    return counted ? total : 0;
}

FERROX_API void getSelectedPoints(double* xyz, char* attributes, long long start, long long max) {
    if (ForkedChild::refuses()) return;
    if (xyz == nullptr || attributes == nullptr || max <= 0) return;
    long long written = 0, passed = 0;
    serialisedForEachRoot(VISIT_ENABLED, [&](const CloudTarget& cloud, KTRInterface& root) {
        if (written >= max) return;
        const long long before = written;
        root.getSelectedPoints(xyz, attributes, start, max, &written, &passed, selectPointBuffer.data());
        const glm::dmat4 model = cloud.settings.modelMatrix;
        for (long long i = before; i < written; ++i) {
            double* p = xyz + 3 * i;
            const glm::dvec4 world = model * glm::dvec4(p[0], p[1], p[2], 1.0);
            p[0] = world.x;
            p[1] = world.y;
            p[2] = world.z;
        }
    });
}

FERROX_API void activateMatch(bool colour, bool intensity, const unsigned char reference[5], float colourTolerance,
                              float intensityTolerance) {
    if (ForkedChild::refuses()) return;
    std::lock_guard<std::mutex> serial(PointNodes::processing_mutex);
    match.setActive(colour, intensity, reference, colourTolerance, intensityTolerance);
}

FERROX_API void activateColourProcess(const unsigned char rgb[3], int density, int strength) {
    if (ForkedChild::refuses()) return;
    std::lock_guard<std::mutex> serial(PointNodes::processing_mutex);
    pointEditor.mode = PointEditor::TINT;
    if (rgb != nullptr) pointEditor.colour = {rgb[0], rgb[1], rgb[2]};
    pointEditor.density = density;
    pointEditor.strength = strength;
    pointEditor.setActive(true);
}

FERROX_API void activateLuminanceProcess(int amount, int mode) {
    if (ForkedChild::refuses()) return;
    std::lock_guard<std::mutex> serial(PointNodes::processing_mutex);
    pointEditor.amount = amount / 2;
    pointEditor.mode = 2 - mode;
    pointEditor.setActive(true);
}

}  // extern "C"
