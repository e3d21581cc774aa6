/*
 * Draws a ground grid of unlimited extent on a quad that fills the screen. For each pixel the
 * shaders cast a ray from the near plane to the far plane, intersect it with the plane y = 0, and
 * shade grid lines at two scales there. Each pixel also gets a depth value, so a cloud drawn with
 * the depth test hides the grid behind it.
 */
#include "GridOverlay.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "OverlayQuad.h"

namespace {
// Unprojects each corner at depth 0 and depth 1 through the inverse matrices; the fragment shader
// receives the interpolated ray endpoints for its pixel.
const char* kVertex = R"(#version 330 core
uniform mat4 proj;
uniform mat4 model;
in vec3 position;
out vec3 nearPoint;
out vec3 farPoint;

vec3 UnprojectPoint(float x, float y, float z) {
    vec4 p = inverse(model) * inverse(proj) * vec4(x, y, z, 1.0);
    return p.xyz / p.w;
}

void main() {
    nearPoint = UnprojectPoint(position.x, position.y, 0.0);
    farPoint = UnprojectPoint(position.x, position.y, 1.0);
    gl_Position = vec4(position, 1.0);
}
)";

// t is where the ray crosses y = 0; pixels with t ≤ 0 give no colour, which cuts off the plane
// above the horizon. grid(p, 10) draws lines every 0.1 units and grid(p, 1) every unit. Alpha
// drops to zero once the linear depth reaches half the far distance.
const char* kFragment = R"(#version 330 core
uniform mat4 proj;
uniform mat4 model;
uniform float nearDistance;
uniform float farDistance;
in vec3 nearPoint;
in vec3 farPoint;
out vec4 outColor;

vec4 grid(vec3 p, float k) {
    vec2 c = p.xz * k;
    vec2 w = fwidth(c);
    vec2 g = abs(fract(c - 0.5) - 0.5) / w;
    float line = min(g.x, g.y);
    vec4 colour = vec4(0.2, 0.2, 0.2, 1.0 - min(line, 1.0));
    if (abs(p.x) < 0.1 * min(w.x, 1.0)) colour.b = 1.0;
    if (abs(p.z) < 0.1 * min(w.y, 1.0)) colour.r = 1.0;
    return colour;
}

// Window depth of a point of the plane, so that the cloud's depth hides it.
float computeDepth(vec3 p) {
    vec4 clip = proj * model * vec4(p, 1.0);
    return (clip.z / clip.w) * 0.5 + 0.5;
}

float computeLinearDepth(vec3 p) {
    vec4 clip = proj * model * vec4(p, 1.0);
    float d = (clip.z / clip.w) * 2.0 - 1.0;
    float linear = (2.0 * nearDistance * farDistance) /
                   (farDistance + nearDistance - d * (farDistance - nearDistance));
    return linear / farDistance;
}

void main() {
    float t = -nearPoint.y / (farPoint.y - nearPoint.y);
    vec3 p = nearPoint + t * (farPoint - nearPoint);
    gl_FragDepth = computeDepth(p);
    float fading = max(0.0, 0.5 - computeLinearDepth(p));
    outColor = (grid(p, 10.0) + grid(p, 1.0)) * float(t > 0.0);
    outColor.a *= fading;
}
)";
}  // namespace

GridOverlay::GridOverlay() {
    // The corners cover the whole clip-space square, so the quad fills the viewport wherever the
    // camera is.
    nanogui::MatrixXf corners(3, 4);
    corners.col(0) << -1, -1, 0;
    corners.col(1) << 1, -1, 0;
    corners.col(2) << 1, 1, 0;
    corners.col(3) << -1, 1, 0;
    InitOverlayQuad(shader, "infinite_shader", kVertex, kFragment, corners);
}

// Freeing the program needs the window's GL context to still be current.
GridOverlay::~GridOverlay() { shader.free(); }

void GridOverlay::Draw(const std::array<double, 16>& view, const std::array<double, 16>& projection,
                       double nearPlane, double farPlane) {
    // The grid's own plane y = 0 becomes z = 0 of the drawing coordinates,
    // and one grid unit spans 10 drawing units.
    const glm::mat4 model = glm::mat4(glm::make_mat4(view.data())) *
                            glm::rotate(glm::mat4(1.0f), 1.5707998f, glm::vec3(1, 0, 0)) *
                            glm::scale(glm::mat4(1.0f), glm::vec3(10.0f));
    const glm::mat4 proj = glm::mat4(glm::make_mat4(projection.data()));
    // setUniform acts on the bound program, so the shader is bound before the uniforms are set.
    shader.bind();
    // glm and Eigen both store matrices column-major, so mapping the same floats gives the same
    // matrix.
    shader.setUniform("proj", Eigen::Map<const Eigen::Matrix4f>(glm::value_ptr(proj)).eval());
    shader.setUniform("model", Eigen::Map<const Eigen::Matrix4f>(glm::value_ptr(model)).eval());
    shader.setUniform("nearDistance", static_cast<float>(nearPlane));
    shader.setUniform("farDistance", static_cast<float>(farPlane));
    // Draws two triangles from index 0, which make up the quad.
    shader.drawIndexed(GL_TRIANGLES, 0, 2);
}
