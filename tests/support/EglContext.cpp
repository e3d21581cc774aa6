/*
 * Builds a windowless desktop OpenGL 4.1 core context on Mesa's surfaceless EGL platform, plus a
 * renderbuffer-backed framebuffer that tests draw into and read back. The constructor runs the EGL
 * steps in order and stops at the first failure, with error_ set and ok_ false. display_ and
 * context_ are recorded as soon as each exists, so the destructor tears down what was made. The
 * framebuffer and read methods issue GL calls that assume the constructor's context is current on
 * the calling thread.
 */
#include "support/EglContext.h"

#include <dlfcn.h>
#include <link.h>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <string>

namespace {

// The GL driver's libraries stay loaded until the process ends. Mesa keeps a
// few bytes for good once a display is initialised, reachable only from the
// driver's own data: unloading the driver at eglTerminate would turn them
// into a leak that LeakSanitizer reports from an unknown module.
void keepDriverLoaded() {
    // The callback visits every loaded object; returning 0 continues the walk. Libraries are
    // matched by a substring of their file name.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("mesa") != std::string::npos || name.find("_dri") != std::string::npos ||
                name.find("gallium") != std::string::npos || name.find("libGLX") != std::string::npos) {
                // RTLD_NOLOAD only returns a handle to a library already loaded, and RTLD_NODELETE
                // marks it to stay. The handle is never closed, so its reference is kept as well.
                dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
}

}  // namespace

EglContext::EglContext() {
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        error_ = "no surfaceless EGL display";
        return;
    }
    EGLint major = 0, minor = 0;
    const bool initialised = eglInitialize(display, &major, &minor);
    // Runs after eglInitialize, which loads the driver, and before the success check, so a failed
    // initialisation also leaves the driver in place.
    keepDriverLoaded();
    if (!initialised) {
        error_ = "eglInitialize failed";
        return;
    }
    // display_ is set only after a successful initialisation, so the destructor never terminates a
    // display that was not initialised.
    display_ = display;
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error_ = "desktop OpenGL is not available through EGL";
        return;
    }
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Surfaceless contexts need no config; one is taken when available.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count == 0) config = nullptr;
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        error_ = "no OpenGL 4.1 core context";
        return;
    }
    // Recorded before eglMakeCurrent, so a failure there still gets the context destroyed.
    context_ = context;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        error_ = "eglMakeCurrent failed";
        return;
    }
    ok_ = true;
}

EglContext::~EglContext() {
    // The framebuffer's GL objects are deleted only when the context was made current, because GL
    // calls need a current context.
    if (ok_) releaseFramebuffer();
    if (display_) {
        // The context is released from the thread before it is destroyed and the display
        // terminated.
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_) eglDestroyContext(display_, context_);
        eglTerminate(display_);
    }
}

void EglContext::releaseFramebuffer() {
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (colour_) glDeleteRenderbuffers(1, &colour_);
    if (depthBuffer_) glDeleteRenderbuffers(1, &depthBuffer_);
    // Zeroing tells the next release, or the next makeHostFramebuffer, that nothing is left to
    // delete.
    fbo_ = colour_ = depthBuffer_ = 0;
}

bool EglContext::makeHostFramebuffer(int width, int height) {
    if (!ok_) return false;
    releaseFramebuffer();
    // The size is recorded before the completeness check, so it stays set even when false is
    // returned. Objects made so far are deleted by the next call or by the destructor.
    width_ = width;
    height_ = height;
    glGenRenderbuffers(1, &colour_);
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glGenRenderbuffers(1, &depthBuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        error_ = "host framebuffer incomplete";
        return false;
    }
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    // glClear writes depth only while the depth mask is on, so the mask is turned on before
    // clearing to 1.0.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return true;
}

void EglContext::bindHostFramebuffer() const { glBindFramebuffer(GL_FRAMEBUFFER, fbo_); }

std::vector<uint8_t> EglContext::readPixels() const {
    // Example: 3 x 2 pixels give 24 bytes, with pixel (x, y) at offset (y * width + x) * 4.
    std::vector<uint8_t> out(static_cast<size_t>(width_) * height_ * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    // Rows are packed with no padding between them.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

std::array<uint8_t, 4> EglContext::pixel(int x, int y) const {
    std::array<uint8_t, 4> out{};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

float EglContext::depth(int x, int y) const {
    float out = 0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    // Reads the depth as a float from 0 (near) to 1 (far); a pixel untouched since the clear reads
    // 1.
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &out);
    return out;
}
