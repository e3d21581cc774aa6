// An OpenGL 4.1 core context without any window system, for tests that draw
// or pick: Mesa's surfaceless EGL platform renders into framebuffer objects
// only, so the test makes one of its own and hands it to the engine as the
// host's framebuffer.
#ifndef KTR_TEST_EGL_CONTEXT_H
#define KTR_TEST_EGL_CONTEXT_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class EglContext {
public:
    // Creates the context and makes it current on the calling thread; every
    // GL call of the test then has to come from this thread.
    EglContext();
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // Replaces the host framebuffer with one of width x height pixels
    // (RGBA8 colour, 24-bit depth), cleared to transparent black and depth 1,
    // and leaves it bound as the draw and read framebuffer.
    bool makeHostFramebuffer(int width, int height);
    void bindHostFramebuffer() const;
    unsigned hostFramebuffer() const { return fbo_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Reads the host framebuffer bottom row first, 4 bytes per pixel.
    std::vector<uint8_t> readPixels() const;
    // One pixel of the host framebuffer, (0, 0) at the bottom left.
    std::array<uint8_t, 4> pixel(int x, int y) const;
    float depth(int x, int y) const;

private:
    void releaseFramebuffer();

    void* display_ = nullptr;
    void* context_ = nullptr;
    unsigned fbo_ = 0;
    unsigned colour_ = 0;
    unsigned depthBuffer_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool ok_ = false;
    std::string error_;
};

#endif
