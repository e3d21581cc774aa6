/*
 * Compiles the program, then binds it and uploads the corners and indices of two triangles that
 * share the diagonal from corner 0 to corner 2.
 */
#include "OverlayQuad.h"

void InitOverlayQuad(nanogui::GLShader& shader, const std::string& name, const char* vertex, const char* fragment,
                     const nanogui::MatrixXf& corners) {
    shader.init(name, vertex, fragment);
    nanogui::MatrixXu indices(3, 2);
    indices.col(0) << 0, 1, 2;
    indices.col(1) << 2, 3, 0;
    shader.bind();
    shader.uploadAttrib("position", corners);
    shader.uploadIndices(indices);
}
