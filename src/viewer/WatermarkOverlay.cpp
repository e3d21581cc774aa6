/*
 * Loads an image file into an OpenGL texture once, then draws it as a semi-transparent quad near
 * the bottom-right of the framebuffer. The unit-square corners serve as both vertex positions and
 * texture coordinates. The vertex shader scales the quad by a fixed factor, stretches its height
 * by an aspect ratio computed in Draw, and shifts it by a fixed offset. If loading fails, the
 * texture stays 0 and Draw does nothing.
 */
#include "WatermarkOverlay.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <stb/stb_image.h>

#include "OverlayQuad.h"

namespace {
// The height is scaled by aspectRatio times scale.y, so the quad keeps the image's shape. Offset
// is where the quad's (0, 0) corner lands in clip space.
const char* kVertex = R"(#version 330 core
uniform float aspectRatio;
uniform vec2 scale;
uniform vec2 offset;
in vec2 position;
out vec2 uv;

void main() {
    vec2 control = vec2(1.0, aspectRatio) * scale;
    gl_Position = vec4(offset + position * control, 0.0, 1.0);
    uv = position;
}
)";

// The alpha is always 0.75, and the image's own alpha channel is ignored.
const char* kFragment = R"(#version 330 core
uniform sampler2D waterTexture;
in vec2 uv;
out vec4 outColor;

void main() {
    outColor = vec4(texture(waterTexture, uv).rgb, 0.75);
}
)";

// Returns an empty vector when the file cannot be opened, and LoadTexture reports that as not
// found.
std::vector<unsigned char> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

WatermarkOverlay::WatermarkOverlay(const std::string& imagePath) {
    nanogui::MatrixXf corners(2, 4);
    corners.col(0) << 0, 0;
    corners.col(1) << 1, 0;
    corners.col(2) << 1, 1;
    corners.col(3) << 0, 1;
    InitOverlayQuad(shader, "watermark_shader", kVertex, kFragment, corners);
    LoadTexture(imagePath);
}

WatermarkOverlay::~WatermarkOverlay() {
    if (texture != 0) glDeleteTextures(1, &texture);
    shader.free();
}

void WatermarkOverlay::LoadTexture(const std::string& imagePath) {
    const std::vector<unsigned char> file = ReadWholeFile(imagePath);
    // stbi_load_from_memory takes an int length, so a file larger than INT32_MAX is turned away
    // like a missing one.
    if (file.empty() || file.size() > static_cast<size_t>(INT32_MAX)) {
        std::printf("Watermark image not found: %s\n", imagePath.c_str());
        return;
    }
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels =
        stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 0);
    // Passing 0 as the last argument keeps the file's own channel count. Only four channels match
    // the 4-byte rows and the GL_RGBA upload below.
    if (pixels == nullptr || channels != 4) {
        std::printf("Watermark image is not a four-channel image: %s\n", imagePath.c_str());
        stbi_image_free(pixels);
        return;
    }
    // Texture coordinate (0, 0) is the image's bottom-left corner: the first
    // decoded row goes last.
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<unsigned char> row(rowBytes);
    // Swaps rows from both ends toward the middle. With a height of 3, rows 0 and 2 swap and row 1
    // stays put.
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::memcpy(row.data(), pixels + top * rowBytes, rowBytes);
        std::memcpy(pixels + top * rowBytes, pixels + bottom * rowBytes, rowBytes);
        std::memcpy(pixels + bottom * rowBytes, row.data(), rowBytes);
    }
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The pixel rows are tightly packed, with no padding between them.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    stbi_image_free(pixels);
    // These are set only after a successful upload, and Draw divides by imageWidth.
    imageWidth = width;
    imageHeight = height;
}

void WatermarkOverlay::Draw(int framebufferWidth, int framebufferHeight) {
    // A zero texture also means imageWidth is 0, so this check keeps the aspect division from
    // running.
    if (texture == 0 || framebufferWidth <= 0 || framebufferHeight <= 0) return;
    // Keeps the image's own proportions on any window shape.
    const float aspectRatio = (static_cast<float>(imageHeight) / imageWidth) /
                              (static_cast<float>(framebufferHeight) / framebufferWidth);
    shader.bind();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    shader.setUniform("waterTexture", 0);
    shader.setUniform("aspectRatio", aspectRatio);
    shader.setUniform("scale", Eigen::Vector2f(0.3f, 0.3f));
    // With scale 0.3, the quad spans x from 0.7 to 1.0, starting at the bottom edge (y = -1).
    shader.setUniform("offset", Eigen::Vector2f(0.7f, -1.0f));
    shader.drawIndexed(GL_TRIANGLES, 0, 2);
    glBindTexture(GL_TEXTURE_2D, 0);
}
