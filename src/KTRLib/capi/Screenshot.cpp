// Screenshots: a request on the host's GL thread, written by the next render.

#include "FerroxEngine.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "render/OpenGLRenderer.h"

extern "C" {

FERROX_API void savePPMImage(const wchar_t* path) {
    if (ForkedChild::refuses()) return;
    try {
        if (path == nullptr) return;
        renderer.savePPMImage(path);
    } catch (...) {
        printFailure("savePPMImage");
    }
}

}  // extern "C"
