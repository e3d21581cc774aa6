// Clip box, plane shader and class colours: host-thread calls that take no
// engine lock; each settings object guards itself where other threads read it.

#include <array>

#include "FerroxEngine.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "render/OpenGLRenderer.h"
#include "settings/Classifications.h"
#include "settings/ClipBox.h"
#include "settings/Shader.h"

extern "C" {

FERROX_API void activateClipBox(const double planes[36], const float rgba[4], int mode) {
    if (ForkedChild::refuses()) return;
    try {
        if (planes == nullptr || rgba == nullptr) return;
        clipBox.activate(ClipBox::planesFromRecords(planes), {rgba[0], rgba[1], rgba[2], rgba[3]}, mode);
    } catch (...) {
        printFailure("activateClipBox");
    }
}

FERROX_API void activateShader(const double planeNormal[3], const double pointOnPlane[3], float blend, float offset,
                               float shadDist, int repeat, bool hue, const float colour1[3], const float colour2[3],
                               const float colour3[3]) {
    if (ForkedChild::refuses()) return;
    if (planeNormal == nullptr || pointOnPlane == nullptr || colour1 == nullptr || colour2 == nullptr ||
        colour3 == nullptr)
        return;
    for (int i = 0; i < 3; ++i) {
        shader.planeNormal[i] = static_cast<float>(planeNormal[i]);
        shader.pointOnPlane[i] = static_cast<float>(pointOnPlane[i]);
        shader.colour1[i] = colour1[i];
        shader.colour2[i] = colour2[i];
        shader.colour3[i] = colour3[i];
    }
    shader.planeNormal[3] = 0.0f;
    shader.pointOnPlane[3] = 1.0f;
    shader.blend = blend;
    shader.offset = offset;
    shader.shadDist = shadDist;
    shader.repeat = repeat;
    shader.hue = hue;
    shader.setActive(true);
}

FERROX_API void setLasClassifications(const unsigned char table[1024]) {
    if (ForkedChild::refuses()) return;
    try {
        if (table == nullptr) return;
        classifications.setClassifications(table);
        // The renderer keeps its own float copy, which reaches the point
        // program with the next frame.
        renderer.setClassifications(&classifications);
    } catch (...) {
        printFailure("setLasClassifications");
    }
}

}  // extern "C"
