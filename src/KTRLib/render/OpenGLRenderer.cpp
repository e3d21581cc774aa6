/*
 * Draws point-cloud and voxel node trees into an offscreen colour-and-depth target, then
 * composites that target onto the host's framebuffer. In a frame, setupTexture binds and clears
 * the target, and configureRenderPass sets up pass 0 (depth-tested), 1 (depth only) or 2 (additive
 * blend that samples the pre-pass depth). render then walks a node tree: it picks one program at
 * the root, then uploads and draws each shown node's batch. Finally renderTexture composites the
 * target and, when asked, saves a screenshot. The walk shares state across nodes: the chosen
 * program and its uniform locations, a snapshot of the cloud's settings, the node matrices and the
 * global near and far values. The full program is the fallback and is current between clouds.
 */
#include "render/OpenGLRenderer.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <glm/gtc/matrix_transform.hpp>

#include "format/KTRHeader.h"
#include "render/PPMWriter.h"
#include "render/ShaderSources.h"
#include "core/Utf8.h"
#include "settings/Classifications.h"
#include "settings/ClipBox.h"
#include "settings/Shader.h"
#include "tree/GPUBatch.h"
#include "tree/KTRInterface.h"
#include "tree/KTRNode.h"
#include "tree/PointCloud.h"

// Set by savePPMImage and read when the next composite writes the screenshot.
std::wstring screenshotPath;
// View-space near and far distances, recomputed from the projection for every node by
// setNearAndFar and read by the pass uniforms, the cull and the composite.
float nearP = 0.0f;
float farP = 0.0f;

namespace {

// Byte size of one voxel instance.
constexpr int VOXEL_INSTANCE_SIZE = 32;

// Two triangles covering the viewport: x, y, u, v per vertex.
const float QUAD_VERTICES[24] = {
    1, -1, 1, 0,  1, 1, 1, 1,  -1, 1, 0, 1,
    -1, 1, 0, 1,  -1, -1, 0, 0,  1, -1, 1, 0,
};

// The cube with corners at -1 and +1, twelve triangles counter-clockwise
// seen from outside (back faces are culled when voxels are drawn).
const float CUBE_VERTICES[108] = {
    -1, -1, -1,  -1, -1, 1,   -1, 1, 1,
    1, 1, -1,    -1, -1, -1,  -1, 1, -1,
    1, -1, 1,    -1, -1, -1,  1, -1, -1,
    1, 1, -1,    1, -1, -1,   -1, -1, -1,
    -1, -1, -1,  -1, 1, 1,    -1, 1, -1,
    1, -1, 1,    -1, -1, 1,   -1, -1, -1,
    -1, 1, 1,    -1, -1, 1,   1, -1, 1,
    1, 1, 1,     1, -1, -1,   1, 1, -1,
    1, -1, -1,   1, 1, 1,     1, -1, 1,
    1, 1, 1,     1, 1, -1,    -1, 1, -1,
    1, 1, 1,     -1, 1, -1,   -1, 1, 1,
    1, 1, 1,     -1, 1, 1,    1, -1, 1,
};

// Looks the location up by name on every call; a name the program lacks yields -1, which glUniform
// ignores.
void setFloat(unsigned int program, const char* name, float value) {
    glUniform1f(glGetUniformLocation(program, name), value);
}

// The same source with defines inserted right after its #version line.
std::string withDefines(const std::string& source, const char* defines) {
    // Example: "#version 330\nvoid main(){}" with "#define LEAN 1\n" becomes "#version
    // 330\n#define LEAN 1\nvoid main(){}", so #version stays the first line. A source without a
    // newline is returned without the defines.
    const size_t line = source.find('\n');
    if (line == std::string::npos) return source;
    return source.substr(0, line + 1) + defines + source.substr(line + 1);
}

}  // namespace

// Only prepares source text and makes no GL call; the GL objects are made later in
// createResources, with a context current. Null sources become empty strings.
OpenGLRenderer::OpenGLRenderer()
    : vsSource(vs ? vs : ""),
      fsSource(fs ? fs : ""),
      quadVsSource(quad_vs ? quad_vs : ""),
      quadFsSource(quad_fs ? quad_fs : "") {
    // Each variant gets LEAN plus at most one other define. The order of this array decides which
    // entry of variants carries which define, and chooseCloudProgram indexes variants by its
    // Variant values.
    const char* const defines[VARIANTS] = {"#define LEAN 1\n", "#define LEAN 1\n#define PLAIN 1\n",
                                           "#define LEAN 1\n#define PREPASS 1\n",
                                           "#define LEAN 1\n#define OPAQUE 1\n"};
    for (int v = 0; v < VARIANTS; ++v) {
        variants[v].vertexSource = withDefines(vsSource, defines[v]);
        variants[v].fragmentSource = withDefines(fsSource, defines[v]);
    }
}

unsigned int OpenGLRenderer::CreateShader(unsigned int type, const char* source) {
    const unsigned int shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// Returns true when the compile or link status is GL_TRUE. Otherwise it reads the info log at its
// reported length, cuts it at the first NUL (the reported length counts the terminator) and prints
// it to stdout.
bool OpenGLRenderer::testShader(bool isProgram, unsigned int name) {
    GLint status = GL_FALSE;
    GLint length = 0;
    if (isProgram) {
        glGetProgramiv(name, GL_LINK_STATUS, &status);
        if (status == GL_TRUE) return true;
        glGetProgramiv(name, GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetShaderiv(name, GL_COMPILE_STATUS, &status);
        if (status == GL_TRUE) return true;
        glGetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
    }
    std::string log(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        if (isProgram) {
            glGetProgramInfoLog(name, length, nullptr, &log[0]);
        } else {
            glGetShaderInfoLog(name, length, nullptr, &log[0]);
        }
        log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
    }
    std::printf("%s\n%s\n", isProgram ? "Linking Error with Program" : "Linking Error with Shader", log.c_str());
    std::fflush(stdout);
    return false;
}

void OpenGLRenderer::createResources() {
    // Clears any GL error left pending by earlier calls.
    glGetError();

    // The cube's vertices feed attribute 0 of the voxel draw; drawBatch adds the per-instance
    // attributes from each batch's buffer.
    glGenVertexArrays(1, &cubeVertexArray);
    glBindVertexArray(cubeVertexArray);
    glGenBuffers(1, &cubeBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, cubeBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof CUBE_VERTICES, CUBE_VERTICES, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindVertexArray(0);

    // Left empty here: drawBatch sets the point attributes from each batch's buffer while that
    // buffer is bound.
    glGenVertexArrays(1, &pointVertexArray);

    // The full program and each variant get the same attribute bindings, so one vertex layout in
    // drawBatch serves whichever program chooseCloudProgram picks.
    buildPointProgram(vsSource, fsSource, vertexShader, fragmentShader, program, uniforms);
    for (PointVariant& v : variants)
        buildPointProgram(v.vertexSource, v.fragmentSource, v.vertex, v.fragment, v.program, v.uniforms);
    // Starts on the full program; chooseCloudProgram switches programs per cloud, and the root
    // cleanup in render switches back.
    cloudProgram = program;
    cloudUniforms = &uniforms;

    quadProgram = linkProgram(quadVsSource.c_str(), quadFsSource.c_str(), quadVertexShader, quadFragmentShader,
                              false);

    glGenVertexArrays(1, &quadVertexArray);
    glGenBuffers(1, &quadBuffer);
    glBindVertexArray(quadVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, quadBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof QUAD_VERTICES, QUAD_VERTICES, GL_STATIC_DRAW);
    // The quad's attribute locations are looked up, not bound; an attribute the linker dropped
    // reports -1 and is left unset.
    const GLint position = glGetAttribLocation(quadProgram, "position");
    const GLint texcoord = glGetAttribLocation(quadProgram, "texcoord");
    if (position >= 0) {
        // A stride of 16 bytes holds four floats per vertex: position at byte 0, texture
        // coordinate at byte 8.
        glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(position);
    }
    if (texcoord >= 0) {
        glVertexAttribPointer(texcoord, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
        glEnableVertexAttribArray(texcoord);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

unsigned int OpenGLRenderer::linkProgram(const char* vertexSource, const char* fragmentSource,
                                         unsigned int& vertex, unsigned int& fragment, bool pointAttributes) {
    vertex = CreateShader(GL_VERTEX_SHADER, vertexSource);
    testShader(false, vertex);
    fragment = CreateShader(GL_FRAGMENT_SHADER, fragmentSource);
    testShader(false, fragment);
    const unsigned int linked = glCreateProgram();
    // Attribute locations must be bound before glLinkProgram to take effect. These indices match
    // drawBatch: 0 position, 1 colour, 2 attribute bytes, 3 and 4 the per-voxel offset and scale.
    if (pointAttributes) {
        glBindAttribLocation(linked, 0, "pos");
        glBindAttribLocation(linked, 1, "color");
        glBindAttribLocation(linked, 2, "inAttribute");
        glBindAttribLocation(linked, 3, "voffset");
        glBindAttribLocation(linked, 4, "vscale");
    }
    glAttachShader(linked, vertex);
    glAttachShader(linked, fragment);
    glLinkProgram(linked);
    testShader(true, linked);
    return linked;
}

void OpenGLRenderer::buildPointProgram(const std::string& vertexSource, const std::string& fragmentSource,
                                       unsigned int& vertex, unsigned int& fragment, unsigned int& linked,
                                       PointUniforms& locations) {
    linked = linkProgram(vertexSource.c_str(), fragmentSource.c_str(), vertex, fragment, true);
    locations.lookUp(linked);
}

// Objects of the previous build. Only called when the same window rebuilds
// (a resize): then they belong to the current context. After a window
// change they may be another context's, where their names could name
// something else, so they are left alone.
void OpenGLRenderer::releaseResources() {
    // Nothing is deleted while program still holds NO_NAME.
    if (program == NO_NAME) return;
    const unsigned int shaders[] = {vertexShader, fragmentShader, quadVertexShader, quadFragmentShader};
    for (unsigned int s : shaders) glDeleteShader(s);
    for (const PointVariant& v : variants) {
        glDeleteShader(v.vertex);
        glDeleteShader(v.fragment);
        glDeleteProgram(v.program);
    }
    glDeleteProgram(program);
    glDeleteProgram(quadProgram);
    const unsigned int arrays[] = {pointVertexArray, cubeVertexArray, quadVertexArray};
    glDeleteVertexArrays(3, arrays);
    const unsigned int buffers[] = {cubeBuffer, quadBuffer};
    glDeleteBuffers(2, buffers);
}

unsigned int OpenGLRenderer::newDepthTexture(int width, int height) {
    unsigned int texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // With nearest filtering, each sample returns one pixel's own depth and never a blend of
    // neighbours.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // A null pointer only allocates storage; the content stays undefined until something is drawn
    // into it.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, width, height, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                 nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

void OpenGLRenderer::rebuildTarget(const int viewport[4], bool sameContext) {
    // The new size is stored first, because the textures below are made at offscreenViewport's
    // width and height.
    for (int i = 0; i < 4; ++i) offscreenViewport[i] = viewport[i];
    // Only objects of the current context are deleted; after a window change or a lost
    // framebuffer, the old names are abandoned and fresh ones are made.
    if (sameContext) releaseResources();
    createResources();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (framebuffer != NO_NAME && sameContext) {
        glDeleteFramebuffers(1, &framebuffer);
        const unsigned int textures[] = {colourTexture, depthTexture};
        glDeleteTextures(2, textures);
        cull.release();
    }
    glGenFramebuffers(1, &framebuffer);
    glGenTextures(1, &colourTexture);
    const int width = offscreenViewport[2];
    const int height = offscreenViewport[3];
    glBindTexture(GL_TEXTURE_2D, colourTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Sized and floating point: the additive pass sums weighted colours past
    // 1.0 and the composite divides them by the summed weight. An unsized
    // GL_RGBA may be stored in 8 bits (Mesa does), which clamps the sums and
    // turns overlapping splats white.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    depthTexture = newDepthTexture(width, height);

    // Its shaders go with the program, which the cull deletes.
    unsigned int cullVertex = NO_NAME;
    unsigned int cullFragment = NO_NAME;
    const unsigned int cullProgram =
        linkProgram(ShaderSources::cullVertex, ShaderSources::cullFragment, cullVertex, cullFragment, false);
    glDeleteShader(cullVertex);
    glDeleteShader(cullFragment);
    // The cull gets a depth texture of its own, the same size as the target and separate from
    // depthTexture, which the blend pass samples.
    cull.create(cullProgram, newDepthTexture(width, height));
}

void OpenGLRenderer::setupTexture(const int viewport[4], bool windowChanged) {
    GLint bound = 0;
    // The framebuffer bound on entry is the host's; renderTexture binds it again for the
    // composite.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    hostFramebuffer = static_cast<unsigned int>(bound);

    // Example: a target built for 800×600 is rebuilt when the host asks for 1024×768; a change of
    // viewport x or y alone only moves the viewport and scissor.
    const bool resized = viewport[2] != offscreenViewport[2] || viewport[3] != offscreenViewport[3];
    const bool lost = framebuffer == NO_NAME || !glIsFramebuffer(framebuffer);
    // The old objects may be deleted only when the same window asks and its framebuffer still
    // exists in this context.
    if (windowChanged || resized || lost) rebuildTarget(viewport, !windowChanged && !lost);

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Both attachments are set again every frame, because pass 2 and the cull detach or replace
    // the depth attachment.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colourTexture, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depthTexture, 0);
    glViewport(offscreenViewport[0], offscreenViewport[1], offscreenViewport[2], offscreenViewport[3]);
    glScissor(offscreenViewport[0], offscreenViewport[1], offscreenViewport[2], offscreenViewport[3]);
    glEnable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    // Colour clears to transparent black and depth to 1.0, the far end, so any fragment passes the
    // first depth test.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // A frame cut short (an exception mid-walk) may have left a cloud's
    // cull on; the state above is the start of a frame either way.
    cull.invalidate();
    culling = false;
    glUseProgram(program);
    // The colour table (256 vec4s, four floats per class) goes to every program: the full program
    // through glUniform while it is current, each variant through glProgramUniform without binding
    // it.
    glUniform4fv(uniforms.lasColours, 256, classColours);
    for (const PointVariant& v : variants) glProgramUniform4fv(v.program, v.uniforms.lasColours, 256, classColours);
}

// On the current program, which is target.
void OpenGLRenderer::setPassUniforms(unsigned int target, int filtee) {
    // The sampler "depth" reads texture unit 1, where configureRenderPass binds the pre-pass depth
    // in pass 2.
    glUniform1i(glGetUniformLocation(target, "filtee"), filtee);
    glUniform1i(glGetUniformLocation(target, "depth"), 1);
    setFloat(target, "width", static_cast<float>(offscreenViewport[2]));
    setFloat(target, "height", static_cast<float>(offscreenViewport[3]));
    setFloat(target, "near", nearP);
    setFloat(target, "far", farP);
}

void OpenGLRenderer::setNearAndFar(const glm::dmat4& projection) {
    const float m10 = static_cast<float>(projection[2][2]);
    const float m14 = static_cast<float>(projection[3][2]);
    // In a perspective matrix of the usual OpenGL form, element [2][2] is -(f+n)/(f-n) and [3][2]
    // is -2fn/(f-n). With n = 1 and f = 3 these are -2 and -3, giving far = -3/(-2+1) = 3 and near
    // = -3/(-2-1) = 1.
    farP = m14 / (m10 + 1.0f);
    nearP = m14 / (m10 - 1.0f);
}

void OpenGLRenderer::configureRenderPass(int pass) {
    // The pass number is kept so chooseCloudProgram can pick a variant by it.
    currentPass = pass;
    // Every pass starts from the pass-0 state: depth test and writes on, blending off, with the
    // additive blend function already set for pass 2. The pass-specific changes follow.
    glDepthFunc(GL_LESS);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    setPassUniforms(program, 0);
    if (pass == 1) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depthTexture, 0);
        // Pass 1 writes depth only: the depth texture is attached and colour writes are masked.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    } else if (pass == 2) {
        // Detached, the pre-pass depth can be sampled without a feedback loop.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
        // Pass 2 adds each fragment's alpha-weighted colour (GL_SRC_ALPHA, GL_ONE) with the depth
        // test off, so every splat covering a pixel adds in.
        glEnable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, depthTexture);
        // filtee is 1 only in pass 2, replacing the 0 that setPassUniforms has just set.
        glUniform1i(glGetUniformLocation(program, "filtee"), 1);
    }
}

void OpenGLRenderer::renderTexture(const int viewport[4], int lightState, const glm::dvec3& lightDir) {
    // The screenshot is read from the offscreen colour before compositing, so it holds the cloud
    // alone, at the offscreen size.
    if (screenshotRequested) {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        captureScreenToFile();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // The scissor box still holds the offscreen box; a host area that is
    // offset from it or larger must get the whole picture.
    glDisable(GL_SCISSOR_TEST);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, colourTexture);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, depthTexture);
    // Standard alpha blending lays the composited cloud over what the host has already drawn, with
    // the depth test on in the host framebuffer.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);

    glUseProgram(quadProgram);
    // Unit 0 holds the summed colours and unit 1 the pre-pass depth, matching the bindings just
    // above.
    glUniform1i(glGetUniformLocation(quadProgram, "rgb"), 0);
    glUniform1i(glGetUniformLocation(quadProgram, "depth"), 1);
    setFloat(quadProgram, "width", static_cast<float>(offscreenViewport[2]));
    setFloat(quadProgram, "height", static_cast<float>(offscreenViewport[3]));
    setFloat(quadProgram, "zNear", nearP);
    setFloat(quadProgram, "zFar", farP);
    glUniform1i(glGetUniformLocation(quadProgram, "lightState"), lightState);
    glUniform3f(glGetUniformLocation(quadProgram, "lightDir"), static_cast<float>(lightDir.x),
                static_cast<float>(lightDir.y), static_cast<float>(lightDir.z));
    glBindVertexArray(quadVertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindVertexArray(0);
    glUseProgram(0);

    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    // Texture units 1 and 0 are unbound and unit 0 is left active, so the host's own texture calls
    // find no bindings left from here.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void OpenGLRenderer::setClassifications(const Classifications* table) {
    if (!table) return;
    const auto bytes = table->getClassifications();
    // Each byte becomes a float from 0 to 1: 255 gives 1.0 and 128 about 0.502.
    for (int i = 0; i < Classifications::TABLE_SIZE; ++i) classColours[i] = static_cast<float>(bytes[i] / 255.0);
}

void OpenGLRenderer::savePPMImage(const wchar_t* path) {
    // Only records the request; the file is written during the next renderTexture, while the
    // offscreen target is bound. A null path becomes an empty one.
    screenshotPath = path ? path : L"";
    screenshotRequested = true;
}

void OpenGLRenderer::captureScreenToFile() {
    screenshotRequested = false;
    const int width = offscreenViewport[2];
    const int height = offscreenViewport[3];
    // Four bytes per pixel, so a 640×480 target needs 1,228,800 bytes. A zero or negative size
    // leaves the buffer empty and skips the read.
    std::vector<unsigned char> pixels(static_cast<size_t>(width > 0 ? width : 0) * (height > 0 ? height : 0) * 4);
    if (!pixels.empty()) {
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        // RGBA rows are always a multiple of four bytes, so an alignment of 4 adds no padding.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // The read converts the floating-point colour attachment to unsigned bytes, clamping each
        // value to 0 to 1 first.
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    if (!PPMWriter::write(toUtf8(screenshotPath), width, height, pixels.data())) {
        std::printf("Couldn't open file screenshot file\n");
        std::fflush(stdout);
    }
}

// ---- drawing nodes ----------------------------------------------------------

void OpenGLRenderer::setCloudUniforms(bool voxels, const glm::dmat4& view, const glm::dmat4& projection,
                                      const Shader& shade, int lightState) {
    const PointCloudProperties& props = cloudSettings.properties;
    const PointUniforms& u = *cloudUniforms;
    const float scale = static_cast<float>(cloudSettings.scale.x);
    // Smoothing is never on for voxels, whatever the property says.
    glUniform1i(u.smoothing, props.smoothing && !voxels ? 1 : 0);
    glUniform1i(u.useLasColours, props.useLasColours ? 1 : 0);
    glUniform1i(u.rgb, props.rgb);
    glUniform1i(u.hideSelectedPoints, props.hideSelectedPoints ? 1 : 0);
    // Example: scale 2 with a factor of 5 gives a point ratio of 2, since a factor of 5 leaves the
    // scale unchanged.
    glUniform1f(u.pointRatio, scale * (props.pointRatioFactor / 5.0f));
    glUniform1f(u.pointSize, props.pointSize);
    glUniform1f(u.red, props.red);
    glUniform1f(u.green, props.green);
    glUniform1f(u.blue, props.blue);
    glUniform1f(u.brightness, props.brightness);
    glUniform1f(u.contrast, props.contrast);
    glUniform1f(u.opacity, props.opacity);
    glUniform1f(u.resolution, props.resolution);
    glUniform1i(u.lightState, lightState);
    setFloat(cloudProgram, "scale", scale);
    setFloat(cloudProgram, "range", props.range);
    setFloat(cloudProgram, "strength", props.strength);
    glUniform1i(u.shader, shade.isActive() ? 1 : 0);
    // The plane shader's uniforms are written only while it is active; otherwise they keep
    // whatever values they had.
    if (shade.isActive()) {
        glUniform1i(u.repeat, shade.repeat);
        glUniform1i(u.hue, shade.hue ? 1 : 0);
        glUniform4fv(u.pointOnPlane, 1, shade.pointOnPlane);
        glUniform4fv(u.planeNormal, 1, shade.planeNormal);
        glUniform3fv(u.colour1, 1, shade.colour1);
        glUniform3fv(u.colour2, 1, shade.colour2);
        glUniform3fv(u.colour3, 1, shade.colour3);
        glUniform1f(u.shadDist, shade.shadDist);
        glUniform1f(u.offset, shade.offset);
        glUniform1f(u.blend, shade.blend);
    }
    const glm::mat4 viewF(view);
    const glm::mat4 projectionF(projection);
    glUniformMatrix4fv(u.viewMatrix, 1, GL_FALSE, &viewF[0][0]);
    glUniformMatrix4fv(u.projectionMatrix, 1, GL_FALSE, &projectionF[0][0]);
}

void OpenGLRenderer::setClipUniforms(ClipBox& box) {
    int doClip = 0;
    if (box.isActive() && !cloudSettings.properties.ignoreClipBox) {
        // The box gets the inverse of the node's model matrix, so its plane equations come out in
        // the node's own coordinates, the space in which drawBatch's model-view places the
        // vertices.
        box.setTransformation(glm::inverse(nodeModel));
        // Mode 0 is sent as 1, which keeps 0 free to mean no clipping.
        doClip = box.getMode() + 1;
        float equations[24];
        for (int i = 0; i < 6; ++i) {
            const glm::dvec4 e = box.getPlaneEquation(i);
            for (int k = 0; k < 4; ++k) equations[4 * i + k] = static_cast<float>(e[k]);
        }
        const std::array<float, 4> rgba = box.getRGB();
        const float colour[4] = {rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f};
        glUniform4fv(cloudUniforms->clipPlanes, 6, equations);
        glUniform4fv(cloudUniforms->clipColour, 1, colour);
    }
    // doClip is written for every node: 0 when the box is off or the cloud ignores it.
    glUniform1i(cloudUniforms->doClip, doClip);
}

// The batch's data, byte size and ready flag are read and the ready flag
// cleared only under the batch mutex, so a load job can never swap the data
// out between the check and the upload.
void OpenGLRenderer::uploadBatch(KTRInterface& node, GPUBatch& batch, bool voxels, bool force) {
    std::unique_lock<std::mutex> lock(batch.mutex);
    // There is nothing to upload unless a load job marked the batch ready or the caller forces the
    // upload.
    if (!batch.ready.load() && !force) return;
    std::vector<unsigned char> decoded;
    int decodedCount = 0;
    // A forced upload with no loaded data decodes a point node straight from its stored record
    // instead.
    if (force && !voxels && batch.data == nullptr) {
        // Decoding reads the file and may take the batch mutex itself: do it
        // unlocked into a buffer of our own, then upload that under the lock.
        // The node mutex keeps the count, the stored bytes and the selection
        // bits together while they are decoded (node mutex before batch mutex).
        lock.unlock();
        {
            auto* pointNode = dynamic_cast<KTRNode*>(&node);
            std::unique_lock<std::mutex> nodeLock;
            if (pointNode) nodeLock = std::unique_lock<std::mutex>(pointNode->nodeMutex);
            const std::shared_ptr<void> content = pointNode ? pointNode->holdCurrentRecord() : nullptr;
            decodedCount = node.getPointCount();
            decoded.resize(static_cast<size_t>(decodedCount) * GPUBatch::POINT_VERTEX_SIZE);
            node.loadPointDataToGPUFormat(decoded.data(), 0, nullptr);
        }
        lock.lock();
    }
    // The GL buffer is made on the first upload and reused after that; glBufferData replaces its
    // whole content.
    if (batch.glBuffer == 0) glGenBuffers(1, &batch.glBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, batch.glBuffer);
    // A load job may have published data while the node was decoded: the
    // batch's own data then wins, as it would have without the decode.
    if (batch.data != nullptr || !force || voxels) {
        const int size = batch.data ? batch.byteSize : 0;
        glBufferData(GL_ARRAY_BUFFER, size, batch.data, GL_STATIC_DRAW);
        // Example: a 3200-byte voxel batch gives 3200 / 32 = 100 instances. With no data, the
        // buffer is emptied and drawCount becomes 0.
        batch.drawCount = size / (voxels ? VOXEL_INSTANCE_SIZE : GPUBatch::POINT_VERTEX_SIZE);
    } else {
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(decoded.size()), decoded.data(), GL_STATIC_DRAW);
        batch.drawCount = decodedCount;
    }
    // Cleared under the lock, so a load job that publishes later sets it again for the next frame.
    batch.ready.store(false);
}

void OpenGLRenderer::drawBatch(const GPUBatch& batch, bool voxels) {
    glBindBuffer(GL_ARRAY_BUFFER, batch.glBuffer);
    const glm::mat4 mv(nodeModelView);
    glUniformMatrix4fv(cloudUniforms->mvMatrix, 1, GL_FALSE, &mv[0][0]);
    if (voxels) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        // Attribute 0 is the cube vertex from cubeVertexArray. The others come from the batch, one
        // 32-byte record per voxel: offset floats at byte 0, scale floats at 12, colour bytes at
        // 24, attribute bytes at 28.
        for (GLuint a = 0; a <= 4; ++a) glEnableVertexAttribArray(a);
        glVertexAttribPointer(3, 3, GL_FLOAT, GL_FALSE, VOXEL_INSTANCE_SIZE, reinterpret_cast<const void*>(0));
        glVertexAttribPointer(4, 3, GL_FLOAT, GL_FALSE, VOXEL_INSTANCE_SIZE, reinterpret_cast<const void*>(12));
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, VOXEL_INSTANCE_SIZE, reinterpret_cast<const void*>(24));
        glVertexAttribPointer(2, 2, GL_UNSIGNED_BYTE, GL_FALSE, VOXEL_INSTANCE_SIZE,
                              reinterpret_cast<const void*>(28));
        // Divisor 1 advances attributes 1 to 4 once per instance, so each voxel's 36 cube vertices
        // share its offset, scale and colour.
        for (GLuint a = 1; a <= 4; ++a) glVertexAttribDivisor(a, 1);
        glDrawArraysInstanced(GL_TRIANGLES, 0, 36, batch.drawCount);
        glDisable(GL_CULL_FACE);
    } else {
        for (GLuint a = 0; a <= 2; ++a) glEnableVertexAttribArray(a);
        const int stride = GPUBatch::POINT_VERTEX_SIZE;
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(0));
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<const void*>(12));
        glVertexAttribPointer(2, 2, GL_UNSIGNED_BYTE, GL_FALSE, stride, reinterpret_cast<const void*>(16));
        // Divisors go back to 0, so every attribute advances once per point.
        for (GLuint a = 0; a <= 4; ++a) glVertexAttribDivisor(a, 0);
        glDrawArrays(GL_POINTS, 0, batch.drawCount);
    }
}

void OpenGLRenderer::chooseCloudProgram(bool voxels, const ClipBox& clipBox, const Shader& shade) {
    const PointCloudProperties& props = cloudSettings.properties;
    const bool clipped = clipBox.isActive() && !props.ignoreClipBox;
    const PointVariant* chosen = nullptr;
    if (!shade.isActive() && !clipped) {
        // Only an opacity of exactly 100 counts as opaque.
        const bool opaque = props.opacity == 100.0f;
        // Later checks override earlier ones. Example: pass 2 at opacity 100 picks OPAQUE, and
        // pass 1 picks PREPASS at any opacity. Pass 0 picks PLAIN only for unsmoothed, opaque
        // points, and LEAN otherwise.
        Variant v = LEAN;
        if (currentPass == 0 && !voxels && !props.smoothing && opaque) v = PLAIN;
        if (currentPass == 1) v = PREPASS;
        if (currentPass == 2 && opaque) v = OPAQUE;
        chosen = &variants[v];
    }
    // A shader plane, an active clip box, or a variant that was never built falls back to the full
    // program. glUseProgram is not called for it here: this relies on the full program being
    // current, as setupTexture and the root cleanup in render leave it, with the pass uniforms
    // configureRenderPass gave it.
    if (chosen == nullptr || chosen->program == NO_NAME) {
        cloudProgram = program;
        cloudUniforms = &uniforms;
        return;
    }
    cloudProgram = chosen->program;
    cloudUniforms = &chosen->uniforms;
    // Only the opaque blend pass discards what lies behind the pre-pass
    // depth; the full program is drawn without the cull.
    if (chosen == &variants[OPAQUE])
        culling = cull.begin(static_cast<float>(cloudSettings.scale.x), nearP, farP, quadVertexArray);
    // Bound after the cull, because cull.begin leaves its own program current.
    glUseProgram(cloudProgram);
    // The pass's uniforms were set on the full program.
    setPassUniforms(cloudProgram, currentPass == 2 ? 1 : 0);
}

void OpenGLRenderer::render(int window, const glm::dmat4& view, const glm::dmat4& projection, const double* planes,
                            PointCloud* cloud, std::unique_ptr<KTRInterface>& node, ClipBox& clipBox,
                            const Shader& shade, int lightState, bool force) {
    if (!node || !cloud) return;
    // Voxel models are told apart by the node's format version.
    const bool voxels = node->getVersion() == KTRHeader::VERSION_VOXEL_MODEL;
    const bool visible = node->isVisible(window);
    // A forced point draw also covers hidden nodes that are still in the frustum, and drops their
    // GPU data again at the end; without force, a hidden node only frees its GPU data.
    if (force && !voxels) {
        if (!visible && !node->isNodeInFrustum(const_cast<double*>(planes))) return;
    } else if (!visible) {
        deleteGPUData(node, window);
        return;
    }
    // Taken past the gate: a point node makes its batch when first asked.
    GPUBatch& batch = node->getGPUBatch(window);

    const bool root = node->isRoot();
    // The snapshot is taken again at each root and whenever the walk reaches another cloud, so
    // every node in one walk sees the same settings.
    if (root || cloud != settingsOf) {
        // One consistent copy of the cloud's settings for the whole walk.
        cloudSettings = cloud->getSnapshot();
        settingsOf = cloud;
    }
    const double* box = node->getBoundingBox();
    // The node's box corner is its local origin: the translation by box[0..2] places its vertices
    // within the cloud, and the cloud's model matrix places the cloud.
    nodeModel = cloudSettings.modelMatrix * glm::translate(glm::dmat4(1.0), glm::dvec3(box[0], box[1], box[2]));
    nodeModelView = view * nodeModel;
    setNearAndFar(projection);

    // Program, vertex array and cloud uniforms are set once at the root and kept for the whole
    // subtree; only the clip uniforms and the model-view change per node.
    if (root) {
        chooseCloudProgram(voxels, clipBox, shade);
        glBindVertexArray(voxels ? cubeVertexArray : pointVertexArray);
        glEnable(GL_PROGRAM_POINT_SIZE);
        setCloudUniforms(voxels, view, projection, shade, lightState);
    }
    setClipUniforms(clipBox);
    // A node is uploaded and drawn before its children are visited.
    uploadBatch(*node, batch, voxels, force);
    if (batch.glBuffer != 0) drawBatch(batch, voxels);

    if (auto* children = node->getChildren()) {
        for (auto& child : *children) render(window, view, projection, planes, cloud, child, clipBox, shade,
                                             lightState, force);
    }
    // The root undoes what the walk changed: cull ended, blending and program point size off,
    // depth function back to GL_LESS, buffer and vertex array unbound, and the full program
    // current again for the next cloud.
    if (root) {
        if (culling) cull.end();
        culling = false;
        glDisable(GL_BLEND);
        glDepthFunc(GL_LESS);
        glDisable(GL_PROGRAM_POINT_SIZE);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindVertexArray(0);
        if (cloudProgram != program) glUseProgram(program);
        cloudProgram = program;
        cloudUniforms = &uniforms;
    }
    // Runs after the children, so a hidden node drawn only because of force gives up its buffer,
    // and those of its subtree, once they have been drawn.
    if (force && !visible) deleteGPUData(node, window);
}

void OpenGLRenderer::deleteGPUData(std::unique_ptr<KTRInterface>& node, int window) {
    // Nothing is freed while the node is shown in any window.
    if (!node || node->isVisibleAnyWindows()) return;
    // A point node that never had a batch has no buffer, nor below it (a
    // node is shown, and so gets a batch, only under a shown parent).
    if (auto* point = dynamic_cast<KTRNode*>(node.get()); point != nullptr && point->existingBatch() == nullptr)
        return;
    GPUBatch& batch = node->getGPUBatch(window);
    // Recursion stops at a node with no buffer, leaving the nodes below it as they are.
    if (batch.glBuffer == 0) return;
    glDeleteBuffers(1, &batch.glBuffer);
    batch.glBuffer = 0;
    if (auto* children = node->getChildren()) {
        for (auto& child : *children) deleteGPUData(child, window);
    }
}
