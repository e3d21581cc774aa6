// The render call's frame-level duties: one-frame settings, deleting the GL
// buffers of closed clouds, forced drawing, and the composite's edges.
#include <gtest/gtest.h>

#include <array>
#include <shared_mutex>
#include <vector>

#include <epoxy/gl.h>
#include <glm/glm.hpp>

#include "FerroxEngine.h"
#include "support/RenderScene.h"
#include "render/OpenGLRenderer.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"

namespace {

using Point = KtrFixtureWriter::Point;
constexpr int CENTRE = RenderScene::SIZE / 2;
const std::array<int, 3> BLACK = {0, 0, 0};

Point at(double x, uint8_t r, uint8_t g, uint8_t b) {
    Point p;
    p.x = x;
    p.y = p.z = 1.0;
    p.r = r;
    p.g = g;
    p.b = b;
    return p;
}

std::vector<int> bufferNames(int id) {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    std::vector<int> names;
    findPointCloud(id)->getKTR()->getRootNode()->getVBODeleteData(&names);
    return names;
}

// A point-less root over two children: the camera job shows both children
// (a point-less level is never tested for size). The root's empty batch
// counts as loaded too, so the cloud has three buffers.
KtrFixtureWriter twoLeaves() {
    KtrFixtureWriter writer(17);
    const double bounds[6] = {-1, -1, -11, 1, 1, -9};
    for (int i = 0; i < 6; ++i) writer.header().bounds[i] = bounds[i];
    writer.addNode(KtrFixtureWriter::CHILD_LOWER | KtrFixtureWriter::CHILD_UPPER | KtrFixtureWriter::SPLIT_X, {});
    writer.addNode(KtrFixtureWriter::SPLIT_X, {at(0.5, 255, 0, 0)});
    writer.addNode(KtrFixtureWriter::SPLIT_X, {at(0.5, 0, 255, 0)});
    return writer;
}

class RenderCall : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RenderFixture::context()) GTEST_SKIP() << "no surfaceless EGL";
    }
};

TEST_F(RenderCall, ClipBoxAndPlaneShaderLastOneFrame) {
    RenderScene scene;
    const int id = scene.load({at(1.0, 200, 100, 0)});
    ASSERT_EQ(id, 0);
    scene.updateCamera();

    double records[36] = {};
    for (int k = 0; k < 6; ++k) {
        records[6 * k + k % 3] = k < 3 ? 1.0 : -1.0;
        records[6 * k + 3 + k % 3] = 50.0 + (k < 3 ? 1.0 : -1.0);  // a box far from the point
    }
    const float rgba[4] = {255, 0, 0, 255};
    activateClipBox(records, rgba, 0);
    EXPECT_EQ(scene.draw().ppmAt(CENTRE, CENTRE), BLACK);
    EXPECT_EQ(scene.draw().ppmAt(CENTRE, CENTRE), (std::array<int, 3>{200, 100, 0}));

    const double normal[3] = {0, 0, 1}, point[3] = {0, 0, -12};
    const float blue[3] = {0, 0, 1};
    activateShader(normal, point, 0.0f, 0.0f, 4.0f, 0, false, blue, blue, blue);
    EXPECT_EQ(scene.draw().ppmAt(CENTRE, CENTRE), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(scene.draw().ppmAt(CENTRE, CENTRE), (std::array<int, 3>{200, 100, 0}));
}

TEST_F(RenderCall, ClosedCloudsLoseTheirBuffersAtTheNextFrame) {
    RenderScene scene;
    const int first = scene.loadFile(twoLeaves());
    const int second = scene.loadFile(twoLeaves());
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 1);
    scene.updateCamera();
    scene.draw();
    const std::vector<int> kept = bufferNames(first);
    const std::vector<int> closed = bufferNames(second);
    ASSERT_EQ(kept.size(), 3u);
    ASSERT_EQ(closed.size(), 3u);
    for (int name : closed) ASSERT_TRUE(glIsBuffer(GLuint(name)));

    closePointCloud(second);
    scene.draw();
    for (int name : closed) EXPECT_FALSE(glIsBuffer(GLuint(name))) << name;
    for (int name : kept) EXPECT_TRUE(glIsBuffer(GLuint(name))) << name;
    EXPECT_TRUE(deleteVboList.empty());

    // Also when no cloud is left to draw.
    closePointCloud(first);
    scene.draw();
    for (int name : kept) EXPECT_FALSE(glIsBuffer(GLuint(name))) << name;
}

// Forced drawing shows a node that the level of detail left out, culled by
// its own cloud's frustum: a second cloud placed far away, processed last by
// the camera job, must not decide what the first one draws.
TEST_F(RenderCall, ForcedDrawingCullsEachCloudByItsOwnFrustum) {
    KtrFixtureWriter writer(17);
    const double bounds[6] = {-1, -1, -11, 1, 1, -9};
    for (int i = 0; i < 6; ++i) writer.header().bounds[i] = bounds[i];
    writer.addNode(KtrFixtureWriter::CHILD_LOWER | KtrFixtureWriter::SPLIT_X, {at(1.5, 0, 0, 255)});
    writer.addNode(KtrFixtureWriter::SPLIT_X, {at(0.5, 255, 255, 0)});  // world (-0.5, 0, -10)

    RenderScene scene;
    ASSERT_EQ(scene.loadFile(writer), 0);
    ASSERT_EQ(scene.loadFile(writer), 1);
    for (int id : {0, 1}) RenderScene::setPlainProperties(id, 1);
    const double far[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1000, 0, 0, 1};
    setPointCloudPosition(1, far);
    scene.updateCamera(0);  // a view size of 0 fails every size test: only roots show

    // The child projects to x = 32 (1 - 0.05 cot 30deg) = 29.2.
    const int childX = 29;
    EXPECT_EQ(scene.draw().ppmAt(childX, CENTRE), BLACK);
    setForceRender(true);
    const auto forced = scene.draw();
    EXPECT_EQ(forced.ppmAt(childX, CENTRE), (std::array<int, 3>{255, 255, 0}));
    EXPECT_EQ(forced.ppmAt(35, CENTRE), (std::array<int, 3>{0, 0, 255}));
    // Drawn on the spot and released again: no window shows the child.
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        auto& root = findPointCloud(0)->getKTR()->getRootNode();
        EXPECT_EQ((*root->getChildren())[0]->getGPUBatch(0).glBuffer, 0u);
    }
    setForceRender(false);
    EXPECT_EQ(scene.draw().ppmAt(childX, CENTRE), BLACK);
}

// A point above the screen centre lands in the upper half of the host
// framebuffer (GL counts rows from the bottom) and in the upper rows of the
// screenshot (written top row first).
TEST_F(RenderCall, ScreenshotRowsRunTopToBottom) {
    Point p = at(1.0, 10, 200, 30);
    p.y = 2.0;  // world (0, 1, -10): window y = 32 (1 + 0.1 cot 30deg) = 37.5
    RenderScene scene;
    ASSERT_EQ(scene.load({p}), 0);
    scene.updateCamera();
    const auto frame = scene.draw();
    ASSERT_TRUE(frame.ppm.ok);
    EXPECT_EQ(frame.hostAt(CENTRE, 37), (std::array<int, 4>{10, 200, 30, 255}));
    EXPECT_EQ(frame.hostAt(CENTRE, 26)[3], 0);
    const int top = RenderScene::SIZE - 1 - 37;
    EXPECT_EQ(frame.ppm.at(CENTRE, top, 1), 200);
    EXPECT_EQ(frame.ppm.at(CENTRE, RenderScene::SIZE - 1 - top, 1), 0);
}

// The scissor box holds the offscreen box while clouds are drawn; a host
// area larger than it must still get the whole picture.
TEST_F(RenderCall, CompositeCoversAHostAreaLargerThanTheOffscreenTarget) {
    RenderScene scene;
    ASSERT_EQ(scene.load({at(1.0, 200, 100, 0)}), 0);
    scene.updateCamera();
    const auto frame = scene.draw(0, nullptr, 32);
    ASSERT_TRUE(frame.ppm.ok);
    EXPECT_EQ(frame.ppm.width, 32);
    EXPECT_EQ(frame.ppmAt(16, 16), (std::array<int, 3>{200, 100, 0}));
    // The 8-pixel splat at offscreen 12..19 covers host pixels 24..39.
    EXPECT_EQ(frame.hostAt(37, 37), (std::array<int, 4>{200, 100, 0, 255}));
    EXPECT_EQ(frame.hostAt(26, 26), (std::array<int, 4>{200, 100, 0, 255}));
}

// Depth written but alpha rounded to 0 by the additive pass: the composite
// keeps the host's colour and takes the depth, with no NaN in between. A
// float host framebuffer shows a NaN (a byte framebuffer would clamp it).
TEST_F(RenderCall, CompositeNeverDividesByZeroAlpha) {
    GLuint framebuffer = 0, buffers[2] = {};
    glGenRenderbuffers(2, buffers);
    glBindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA32F, 8, 8);
    glBindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, 8, 8);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.2f, 0.2f, 0.2f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    const int viewport[4] = {0, 0, 8, 8};
    renderer.setupTexture(viewport, false);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(0.5);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearDepth(1.0);
    renderer.renderTexture(viewport, 0, glm::dvec3(0, 0, 1));

    float colour[4] = {};
    float depth = 0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadPixels(3, 3, 1, 1, GL_RGBA, GL_FLOAT, colour);
    glReadPixels(3, 3, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(colour[c], 0.2f) << c;
    EXPECT_NEAR(depth, 0.5f, 1e-3f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(2, buffers);
}

}  // namespace
