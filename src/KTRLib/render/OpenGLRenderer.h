#pragma once
// Draws the open clouds into the host's own OpenGL 4.1 core context.
//
// A frame has two stages: the clouds are drawn into an offscreen target (a
// framebuffer with a colour and a depth texture at the host's offscreen
// viewport size), then one screen quad composites that target over the
// host's framebuffer, dividing colour by alpha, writing depth and optionally
// lighting from depth normals.
//
// Threads: the one instance, the engine global `renderer`, is built at load
// without any GL call; every operation runs on the host's GL thread. The
// only state shared with other threads is a node's GPUBatch, whose data,
// byte size and ready flag are read only under the batch mutex.

#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "render/BlendPassCull.h"
#include "render/PointUniforms.h"
#include "tree/PointCloud.h"

class ClipBox;
class Classifications;
class GPUBatch;
class KTRInterface;
class Shader;

class OpenGLRenderer {
public:
    static constexpr unsigned int NO_NAME = 0xFFFFFFFFu;  // "none" for GL names
    static constexpr int PICK_SIZE = 50;

    OpenGLRenderer();
    OpenGLRenderer(const OpenGLRenderer&) = delete;
    OpenGLRenderer& operator=(const OpenGLRenderer&) = delete;

    void createResources();
    unsigned int CreateShader(unsigned int type, const char* source);
    // Compile status of a shader or link status of a program; prints the log
    // on failure. True when it compiled or linked.
    bool testShader(bool isProgram, unsigned int name);

    // First call of every frame: rebuilds the target when needed, binds and
    // clears it, makes the point program current, uploads the class colours.
    void setupTexture(const int viewport[4], bool windowChanged);
    // nearP and farP from a perspective projection (column-major m10, m14).
    static void setNearAndFar(const glm::dmat4& projection);
    // Called once per cloud before it is drawn: pass 0 normal, 1 depth
    // pre-pass, 2 additive blend pass reading the pre-pass depth.
    void configureRenderPass(int pass);
    // Draws node and, recursively, its children. clipBox is the caller's own
    // copy: its transformation is changed per node. planes are the cloud's
    // frustum planes in its own coordinates (forced drawing culls by them).
    void render(int window, const glm::dmat4& view, const glm::dmat4& projection, const double* planes,
                PointCloud* cloud, std::unique_ptr<KTRInterface>& node, ClipBox& clipBox, const Shader& shader,
                int lightState, bool force);
    // Deletes the GL buffers of node and its descendants that no window shows.
    void deleteGPUData(std::unique_ptr<KTRInterface>& node, int window);
    // Last call of every frame: writes a requested screenshot, then
    // composites onto the host framebuffer within viewport.
    void renderTexture(const int viewport[4], int lightState, const glm::dvec3& lightDir);
    void setClassifications(const Classifications* table);

    // Screenshots: the request keeps a copy of the path; the next frame's
    // composite writes the offscreen colour before drawing.
    void savePPMImage(const wchar_t* path);
    void captureScreenToFile();

    // The offscreen target as of the last rebuild, for the cursor pick.
    unsigned int getOffscreenFramebuffer() const { return framebuffer; }
    unsigned int getDepthTexture() const { return depthTexture; }
    unsigned int getHostFramebuffer() const { return hostFramebuffer; }
    int getOffscreenWidth() const { return offscreenViewport[2]; }
    int getOffscreenHeight() const { return offscreenViewport[3]; }
    const float* getClassColours() const { return classColours; }
    unsigned int getPointProgram() const { return program; }
    unsigned int getCompositeProgram() const { return quadProgram; }

    // The depth pick: reads the last frame's depth in the pick window round
    // offscreen pixel (x, y from the top) and writes the nearest covered
    // pixel as (x, y from the bottom, depth) into out. False, with out =
    // (clamped x, y, 1), when no pixel is covered or no frame was drawn yet.
    // Leaves the host framebuffer bound.
    bool findClosestCursorPoint(int x, int y, double* out);

    // Cursor pick state (filled by the depth pick on the GL thread).
    int pickSize = PICK_SIZE;
    int pickCount = PICK_SIZE * PICK_SIZE;
    float pickDepth[PICK_SIZE * PICK_SIZE] = {};
    unsigned int pickTexture = NO_NAME;

private:
    // A compiled variant of the point program (see ShaderSources.h).
    struct PointVariant {
        std::string vertexSource;
        std::string fragmentSource;
        unsigned int vertex = NO_NAME;
        unsigned int fragment = NO_NAME;
        unsigned int program = NO_NAME;
        PointUniforms uniforms;
    };
    enum Variant { LEAN, PLAIN, PREPASS, OPAQUE, VARIANTS };

    // Compiles and checks both shaders, then links and checks the program;
    // point programs get their attribute locations bound first.
    unsigned int linkProgram(const char* vertexSource, const char* fragmentSource, unsigned int& vertex,
                             unsigned int& fragment, bool pointAttributes);
    void buildPointProgram(const std::string& vertexSource, const std::string& fragmentSource,
                           unsigned int& vertex, unsigned int& fragment, unsigned int& linked,
                           PointUniforms& locations);
    // Picks the leanest program that draws this cloud's pass exactly as the
    // full one, and makes it current.
    void chooseCloudProgram(bool voxels, const ClipBox& clipBox, const Shader& shader);
    void setCloudUniforms(bool voxels, const glm::dmat4& view, const glm::dmat4& projection, const Shader& shader,
                          int lightState);
    void setClipUniforms(ClipBox& clipBox);
    void uploadBatch(KTRInterface& node, GPUBatch& batch, bool voxels, bool force);
    void drawBatch(const GPUBatch& batch, bool voxels);
    // A new depth texture of the offscreen format, filtered nearest.
    static unsigned int newDepthTexture(int width, int height);
    void rebuildTarget(const int viewport[4], bool sameContext);
    void releaseResources();
    void setPassUniforms(unsigned int target, int filtee);

    unsigned int vertexShader = NO_NAME;
    unsigned int fragmentShader = NO_NAME;
    unsigned int program = NO_NAME;
    unsigned int pointVertexArray = NO_NAME;
    unsigned int cubeVertexArray = NO_NAME;
    unsigned int cubeBuffer = NO_NAME;
    float classColours[1024] = {};  // R, G, B, A in 0..1 per class
    PointUniforms uniforms;
    // The lean variants, and which program the cloud being drawn uses.
    PointVariant variants[VARIANTS];
    unsigned int cloudProgram = NO_NAME;
    const PointUniforms* cloudUniforms = &uniforms;
    int currentPass = 0;
    // Early culling of the blend pass, and whether the cloud being drawn
    // uses it.
    BlendPassCull cull;
    bool culling = false;
    // Settings of the cloud being drawn, copied once at its root.
    PointCloud::Snapshot cloudSettings;
    const PointCloud* settingsOf = nullptr;
    glm::dmat4 nodeModel{1.0};
    glm::dmat4 nodeModelView{1.0};
    unsigned int quadVertexShader = NO_NAME;
    unsigned int quadFragmentShader = NO_NAME;
    unsigned int quadProgram = NO_NAME;
    int offscreenViewport[4] = {0, 0, 0, 0};
    unsigned int framebuffer = NO_NAME;
    unsigned int colourTexture = NO_NAME;
    unsigned int depthTexture = NO_NAME;
    unsigned int hostFramebuffer = 0;
    unsigned int quadVertexArray = NO_NAME;
    unsigned int quadBuffer = NO_NAME;
    bool screenshotRequested = false;
    std::string vsSource;
    std::string fsSource;
    std::string quadVsSource;
    std::string quadFsSource;
};

// The path of the requested screenshot, kept as the host passed it.
extern std::wstring screenshotPath;
// Near and far plane distances of the projection last used for drawing.
extern float nearP;
extern float farP;

extern OpenGLRenderer renderer;
