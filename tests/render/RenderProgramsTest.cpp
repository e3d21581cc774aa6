// The two GL programs compile and link on the machine's GL, and every
// uniform and input the renderer sets is an active one (a uniform that the
// compiler dropped would silently ignore its setting).
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include "support/RenderFixture.h"
#include "render/OpenGLRenderer.h"

namespace {

// Names the point program must expose as active uniforms. glGetUniformLocation gives -1 for a name
// the linker dropped, so each name needs a use that reaches the shader output.
const char* const POINT_UNIFORMS[] = {
    "mvMatrix", "viewMatrix", "projectionMatrix", "pointSize", "pointRatio", "smoothing", "resolution",
    "opacity", "rgb", "red", "green", "blue", "brightness", "contrast", "hideSelectedPoints", "useLasColours",
    "lasColours", "lightState", "doClip", "clipPlanes", "clipColour", "shader", "planeNormal", "pointOnPlane",
    "offset", "shadDist", "repeat", "hue", "colour1", "colour2", "colour3", "blend", "width", "height", "depth",
    "filtee", "near", "far", "scale", "range", "strength"};
const char* const COMPOSITE_UNIFORMS[] = {"rgb", "depth", "width", "height", "zNear", "zFar", "lightState",
                                          "lightDir"};

// createResources must print nothing, since any compile or link log it writes to stdout fails the
// test; the programs are then checked for link status, active names and GL errors.
TEST(RenderPrograms, CompileLinkAndExposeEveryUniformAndInput) {
    if (!RenderFixture::context()) GTEST_SKIP() << "no surfaceless EGL";
    OpenGLRenderer local;
    const std::string printed = RenderFixture::captureStdout([&] { local.createResources(); });
    EXPECT_EQ(printed, "");

    const GLuint point = local.getPointProgram();
    const GLuint composite = local.getCompositeProgram();
    // One variable serves both queries; each EXPECT reads it right after its own glGetProgramiv.
    GLint linked = 0;
    glGetProgramiv(point, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    glGetProgramiv(composite, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);

    for (const char* name : POINT_UNIFORMS) EXPECT_NE(glGetUniformLocation(point, name), -1) << name;
    for (const char* name : COMPOSITE_UNIFORMS) EXPECT_NE(glGetUniformLocation(composite, name), -1) << name;
    const char* const inputs[] = {"pos", "color", "inAttribute", "voffset", "vscale"};
    // Each input must sit at its index in this array, from pos at 0 to vscale at 4, and not merely
    // exist.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(glGetAttribLocation(point, inputs[i]), i) << inputs[i];
    EXPECT_NE(glGetAttribLocation(composite, "position"), -1);
    EXPECT_NE(glGetAttribLocation(composite, "texcoord"), -1);
    // A failed GL call anywhere above leaves its error flag set until read here.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(RenderPrograms, ReportsACompileFailureWithItsLog) {
    if (!RenderFixture::context()) GTEST_SKIP() << "no surfaceless EGL";
    OpenGLRenderer local;
    GLuint bad = 0;
    const std::string printed = RenderFixture::captureStdout([&] {
        // Calling an undeclared function makes compilation fail, so testShader must return false
        // and print its log.
        bad = local.CreateShader(GL_VERTEX_SHADER, "#version 410 core\nvoid main() { undefinedCall(); }\n");
        EXPECT_FALSE(local.testShader(false, bad));
    });
    // rfind at position 0 returns 0 only when the output starts with the heading, and the size
    // check then demands a log longer than an empty line after it.
    EXPECT_EQ(printed.rfind("Linking Error with Shader\n", 0), 0u) << printed;
    EXPECT_GT(printed.size(), std::string("Linking Error with Shader\n\n").size());
    glDeleteShader(bad);
}

}  // namespace
