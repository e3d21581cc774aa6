#pragma once
// The semi-transparent watermark in the bottom-right corner of the window,
// decoded once from the resource file data.ffl. Without a readable
// four-channel image nothing is drawn. GUI thread only.

#include <string>

#include <nanogui/glutil.h>

class WatermarkOverlay {
public:
    explicit WatermarkOverlay(const std::string& imagePath);
    ~WatermarkOverlay();
    WatermarkOverlay(const WatermarkOverlay&) = delete;
    WatermarkOverlay& operator=(const WatermarkOverlay&) = delete;

    void Draw(int framebufferWidth, int framebufferHeight);

private:
    void LoadTexture(const std::string& imagePath);

    nanogui::GLShader shader;
    GLuint texture = 0;
    int imageWidth = 0;
    int imageHeight = 0;
};
