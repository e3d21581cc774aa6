// Rendering: the host's GL thread calls these every frame. No lock is taken
// for the render camera; render takes the engine lock shared while it draws.

#include "FerroxEngine.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "render/RenderCall.h"

extern "C" {

FERROX_API void setRenderCamera(int window, const double view[16], const double projection[16],
                                const int offscreenViewport[4], const int onscreenViewport[4], int lightState,
                                const float lightDirection[3]) {
    if (ForkedChild::refuses()) return;
    if (view == nullptr || projection == nullptr || offscreenViewport == nullptr || onscreenViewport == nullptr ||
        lightDirection == nullptr)
        return;
    RenderCall::setRenderCamera(window, view, projection, offscreenViewport, onscreenViewport, lightState,
                                lightDirection);
}

FERROX_API void setForceRender(bool force) {
    if (ForkedChild::refuses()) return;
    forceDraw = force;
}

FERROX_API void render(void) {
    if (ForkedChild::refuses()) return;
    try {
        RenderCall::render();
    } catch (...) {
        // The frame is not drawn.
        printFailure("render");
    }
}

}  // extern "C"
