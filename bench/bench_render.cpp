// Frame time of the renderer on the machine's GL (llvmpipe here).
//
// For 1, 5 and 20 million visible points (a balanced tree whose points all
// lie in its leaves, about 20,000 a leaf, so every leaf is drawn), prints:
//  - bare: one glDrawArrays(GL_POINTS) per node buffer with a pass-through
//    program of the same point size, into a framebuffer of the same size;
//  - point pass: the renderer's offscreen set-up and pass 0 over the same
//    buffers (no composite);
//  - frame: a whole render() (point pass and composite);
//  - soft frame: a whole render() with smoothing on (depth pre-pass,
//    additive pass, composite), beside a bare draw at the soft points' size,
//    and the time of each of its three stages;
// each the fastest of several frames after the buffers are uploaded, and the
// ratios to the bare draw, in wall time and in processor time summed over
// llvmpipe's threads (steadier on a shared machine). Targets: point pass within 1.2 x bare, soft frame
// within 3 x bare.
// Usage: bench_render [millions...]   (default 1 5 20)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <shared_mutex>
#include <vector>

#include <epoxy/gl.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "render/OpenGLRenderer.h"
#include "settings/ClipBox.h"
#include "settings/Shader.h"
#include "support/EglContext.h"
#include "support/KtrFixtureWriter.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"

namespace {

constexpr int WIDTH = 1200;
constexpr int HEIGHT = 900;
constexpr int FRAMES = 7;
constexpr float POINT_SIZE = 2.0f;

using Clock = std::chrono::steady_clock;

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Wall and processor time (all of llvmpipe's threads) of the fastest of
// several frames: the machine is shared, and interference only ever adds.
struct Cost {
    double wall = 1e30;
    double cpu = 1e30;
};
// Runs work once, finished on both sides, and keeps its cost when lower.
void keepFastest(Cost& best, const std::function<void()>& work) {
    glFinish();
    const auto start = Clock::now();
    const double cpuStart = cpuMs();
    work();
    glFinish();
    best.cpu = std::min(best.cpu, cpuMs() - cpuStart);
    best.wall = std::min(best.wall, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}
Cost fastest(const std::function<void()>& frame) {
    Cost best;
    for (int i = 0; i < FRAMES; ++i) keepFastest(best, frame);
    return best;
}

// Leaves only hold points; the point-less levels above them are always
// entered by the camera job, so every leaf in the frustum is shown.
KtrFixtureWriter leafCloud(const double box[6], int depth, int perLeaf) {
    std::mt19937 rng(7);
    const auto fill = [&rng, perLeaf](KtrFixtureWriter::Node& node, int, const double nodeBox[6]) {
        if (node.flags & (KtrFixtureWriter::CHILD_LOWER | KtrFixtureWriter::CHILD_UPPER)) return;
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_int_distribution<int> byte(0, 255);
        node.points.resize(static_cast<size_t>(perLeaf));
        for (auto& p : node.points) {
            p.x = unit(rng) * (nodeBox[3] - nodeBox[0]);
            p.y = unit(rng) * (nodeBox[4] - nodeBox[1]);
            p.z = unit(rng) * (nodeBox[5] - nodeBox[2]);
            p.r = uint8_t(byte(rng));
            p.g = uint8_t(byte(rng));
            p.b = uint8_t(byte(rng));
            p.intensity = uint8_t(byte(rng));
        }
    };
    return LoadFixtures::completeTree(17, box, (2L << depth) - 1, fill);
}

const char* const BARE_VS = R"(#version 410 core
in vec3 pos;
in vec4 color;
uniform mat4 mvp;
uniform float size;
out vec4 c;
void main() { gl_Position = mvp * vec4(pos, 1.0); gl_PointSize = size; c = color; }
)";
const char* const BARE_FS = R"(#version 410 core
in vec4 c;
layout(location = 0) out vec4 o;
void main() { o = vec4(c.rgb, 1.0); }
)";

GLuint compile(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

struct NodeBuffer {
    GLuint buffer;
    int count;
    glm::dvec3 minimum;
};

void runOne(double millions, EglContext& gl) {
    const int leaves = std::max(1, int(std::ceil(millions * 1e6 / 20000.0)));
    const int depth = int(std::ceil(std::log2(double(leaves))));
    const int perLeaf = int(std::lround(millions * 1e6 / double(1 << depth)));
    const double box[6] = {-20, -20, -120, 20, 20, -80};
    const KtrFixtureWriter writer = leafCloud(box, depth, perLeaf);
    const long long total = (long long)perLeaf << depth;
    TempFile file("bench.ktr", writer.bytes());
    const int id = loadPointCloudFile(file.widePath().c_str());
    if (id < 0) {
        std::printf("could not load the generated file\n");
        return;
    }

    const glm::dmat4 view(1.0);
    const glm::dmat4 projection = glm::perspective(glm::radians(60.0), double(WIDTH) / HEIGHT, 0.1, 1000.0);
    const double eye[3] = {0, 0, 0};
    const int viewport[4] = {0, 0, WIDTH, HEIGHT};
    const float light[3] = {0, 0, -1};
    setPointCloudProperties(id, 30, 1, false, false, false, POINT_SIZE, 5.0f, 0, 0, 0, 0, 0, 100.0f, 20.0f, 2.0f,
                            0.0f);
    setCamera(0, glm::value_ptr(view), glm::value_ptr(projection), eye, WIDTH, true, 60.0);
    setRenderCamera(0, glm::value_ptr(view), glm::value_ptr(projection), viewport, viewport, 0, light);
    gl.bindHostFramebuffer();
    render();  // uploads every ready batch once

    std::vector<NodeBuffer> buffers;
    PointCloud* cloud = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        cloud = findPointCloud(id);
        for (KTRInterface* node : cloud->getKTR()->getNodeList()) {
            GPUBatch& batch = node->getGPUBatch(0);
            const double* b = node->getBoundingBox();
            if (batch.glBuffer != 0 && batch.drawCount > 0)
                buffers.push_back({batch.glBuffer, batch.drawCount, glm::dvec3(b[0], b[1], b[2])});
        }
    }
    long long drawn = 0;
    for (auto& b : buffers) drawn += b.count;

    // Bare draw: same buffers, same target size, minimal program.
    const GLuint program = glCreateProgram();
    glBindAttribLocation(program, 0, "pos");
    glBindAttribLocation(program, 1, "color");
    glAttachShader(program, compile(GL_VERTEX_SHADER, BARE_VS));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, BARE_FS));
    glLinkProgram(program);
    const GLint mvp = glGetUniformLocation(program, "mvp");
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    float size = POINT_SIZE;
    const auto bareDraw = [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, renderer.getOffscreenFramebuffer());
        glViewport(0, 0, WIDTH, HEIGHT);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_PROGRAM_POINT_SIZE);
        glUseProgram(program);
        glUniform1f(glGetUniformLocation(program, "size"), size);
        glBindVertexArray(vao);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        for (const NodeBuffer& b : buffers) {
            const glm::mat4 m(projection * view * glm::translate(glm::dmat4(1.0), b.minimum));
            glUniformMatrix4fv(mvp, 1, GL_FALSE, glm::value_ptr(m));
            glBindBuffer(GL_ARRAY_BUFFER, b.buffer);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
            glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20, reinterpret_cast<const void*>(12));
            glDrawArrays(GL_POINTS, 0, b.count);
        }
        glBindVertexArray(0);
    };
    const Cost bare = fastest(bareDraw);
    // Soft points here are 1.5 x the point size (the floor of their
    // distance-attenuated size): the bare draw at that size, for reference.
    size = 1.5f * POINT_SIZE;
    const Cost bareSoftSize = fastest(bareDraw);

    const Cost pointPass = fastest([&] {
        renderer.setupTexture(viewport, false);
        renderer.configureRenderPass(0);
        ClipBox clip;
        Shader noShader{};
        double planes[24] = {};
        std::shared_lock<std::shared_mutex> lock(mutex_);
        renderer.render(0, view, projection, planes, cloud, cloud->getKTR()->getRootNode(), clip, noShader, 0,
                        false);
    });
    const Cost frame = fastest([&] {
        gl.bindHostFramebuffer();
        render();
    });
    setPointCloudProperties(id, 30, 1, true, false, false, POINT_SIZE, 5.0f, 0, 0, 0, 0, 0, 100.0f, 20.0f, 2.0f,
                            0.0f);
    const Cost soft = fastest([&] {
        gl.bindHostFramebuffer();
        render();
    });
    // The soft frame's stages, each timed on its own within one frame
    // (finished between stages): set-up with the depth pre-pass, additive
    // pass, composite.
    Cost stages[3];
    for (int i = 0; i < FRAMES; ++i) {
        ClipBox clip;
        Shader noShader{};
        double planes[24] = {};
        const auto pass = [&](int number) {
            renderer.configureRenderPass(number);
            std::shared_lock<std::shared_mutex> lock(mutex_);
            renderer.render(0, view, projection, planes, cloud, cloud->getKTR()->getRootNode(), clip, noShader, 0,
                            false);
        };
        gl.bindHostFramebuffer();
        OpenGLRenderer::setNearAndFar(projection);
        keepFastest(stages[0], [&] {
            renderer.setupTexture(viewport, false);
            pass(1);
        });
        keepFastest(stages[1], [&] { pass(2); });
        keepFastest(stages[2], [&] { renderer.renderTexture(viewport, 0, glm::dvec3(0, 0, 1)); });
    }

    std::printf("%6.1f M points (%lld in file, %lld drawn, %zu buffers), %dx%d:\n", millions, total, drawn,
                buffers.size(), WIDTH, HEIGHT);
    const auto line = [&bare](const char* name, const Cost& c, const char* target) {
        std::printf("    %-18s wall %8.1f ms (x%.2f)   cpu %8.1f ms (x%.2f)%s\n", name, c.wall, c.wall / bare.wall,
                    c.cpu, c.cpu / bare.cpu, target);
    };
    line("bare glDrawArrays", bare, "");
    line("point pass", pointPass, "   target x1.2");
    line("frame", frame, "");
    line("soft frame", soft, "   target x3");
    line("  set-up+pre-pass", stages[0], "");
    line("  additive pass", stages[1], "");
    line("  composite", stages[2], "");
    std::printf("    bare at 1.5 x size wall %8.1f ms (x%.2f)   cpu %8.1f ms (x%.2f); soft frame / it: cpu x%.2f\n",
                bareSoftSize.wall, bareSoftSize.wall / bare.wall, bareSoftSize.cpu, bareSoftSize.cpu / bare.cpu,
                soft.cpu / bareSoftSize.cpu);
    std::fflush(stdout);

    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    closePointCloud(id);
    gl.bindHostFramebuffer();
    render();  // deletes the closed cloud's buffers
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<double> sizes;
    const ProgramArguments args(argc, argv, "[millions of points...]");
    for (size_t i = 0; i < args.count(); ++i) sizes.push_back(args.real(i, 0, 0.001, 100000));
    if (sizes.empty()) sizes = {1, 5, 20};
    EglContext gl;
    if (!gl.ok() || !gl.makeHostFramebuffer(WIDTH, HEIGHT)) {
        std::printf("no GL context: %s\n", gl.error().c_str());
        return 1;
    }
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    for (double m : sizes) runOne(m, gl);
    return 0;
}
