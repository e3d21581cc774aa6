#pragma once
// The infinite ground grid in the plane z = 0 of the drawing coordinates,
// fading with distance, its two axes through the origin in red and blue.
// GUI thread only; needs the window's GL context.

#include <array>

#include <nanogui/glutil.h>

class GridOverlay {
public:
    GridOverlay();
    ~GridOverlay();
    GridOverlay(const GridOverlay&) = delete;
    GridOverlay& operator=(const GridOverlay&) = delete;

    // With the frame's matrices (column-major) and planes; blending and the
    // depth test as the caller set them.
    void Draw(const std::array<double, 16>& view, const std::array<double, 16>& projection, double nearPlane,
              double farPlane);

private:
    nanogui::GLShader shader;
};
