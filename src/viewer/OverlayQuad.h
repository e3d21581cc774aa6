#pragma once
// Both overlays draw one quad as two indexed triangles through a GLSL 330
// program of the GUI library.

#include <string>

#include <nanogui/glutil.h>

// Compiles the program and uploads the quad's four corners (one column per
// corner) as "position" and the indices 0, 1, 2, 2, 3, 0.
void InitOverlayQuad(nanogui::GLShader& shader, const std::string& name, const char* vertex, const char* fragment,
                     const nanogui::MatrixXf& corners);
