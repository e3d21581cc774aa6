/*
 * Sets up a fixed camera and a SIZE x SIZE host framebuffer, loads fixture clouds through the
 * engine's file loader, and renders frames that it reads back twice. The constructor fills view_
 * and projection_ as 16-double arrays and resets the classification table and forced rendering.
 * The destructor closes every loaded id and resets the same settings. draw() sets the render
 * camera, asks for a screenshot in the temporary folder, makes a new host framebuffer and renders.
 * It then parses the PPM and reads the host pixels into one Frame.
 */
#include "support/RenderScene.h"

#include <cstdio>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "FerroxEngine.h"

RenderScene::RenderScene() {
    const glm::dmat4 view(1.0);
    // The aspect of 1.0 matches the square SIZE x SIZE viewport.
    const glm::dmat4 projection = glm::perspective(glm::radians(60.0), 1.0, 0.1, 100.0);
    // glm::value_ptr gives the 16 elements in glm's column-major order, and setCamera and
    // setRenderCamera receive them in that layout.
    for (int i = 0; i < 16; ++i) {
        view_[i] = glm::value_ptr(view)[i];
        projection_[i] = glm::value_ptr(projection)[i];
    }
    RenderFixture::context()->makeHostFramebuffer(SIZE, SIZE);
    // The engine's classification table and forced-render flag are global, so the scene starts
    // from the same values the destructor puts back.
    const unsigned char none[1024] = {};
    setLasClassifications(none);
    setForceRender(false);
}

RenderScene::~RenderScene() {
    // Closing prints the destructor's lines; keep them out of the test log.
    RenderFixture::captureStdout([this] {
        for (int id : ids_) closePointCloud(id);
    });
    const unsigned char none[1024] = {};
    setLasClassifications(none);
    setForceRender(false);
}

int RenderScene::loadFile(const KtrFixtureWriter& writer) {
    // files_ keeps each temporary file alive for the scene's whole life, because the engine may
    // read it after loading.
    files_.push_back(std::make_unique<TempFile>("scene.ktr", writer.bytes()));
    int id = -1;
    RenderFixture::captureStdout([&] { id = loadPointCloudFile(files_.back()->widePath().c_str()); });
    // Only ids the engine accepted are recorded, so the destructor closes only clouds that opened;
    // a negative id still goes back to the caller.
    if (id >= 0) ids_.push_back(id);
    return id;
}

int RenderScene::load(const std::vector<KtrFixtureWriter::Point>& points) {
    KtrFixtureWriter writer(17);
    // Minimum (-1, -1, -11) and maximum (1, 1, -9): a box 2 units wide centred on (0, 0, -10), ten
    // units in front of the camera.
    const double bounds[6] = {-1, -1, -11, 1, 1, -9};
    for (int i = 0; i < 6; ++i) writer.header().bounds[i] = bounds[i];
    writer.addNode(KtrFixtureWriter::SPLIT_X, points);
    const int id = loadFile(writer);
    if (id >= 0) setPlainProperties(id, 1);
    return id;
}

void RenderScene::setPlainProperties(int id, int rgb, bool useLasColours, float contrast) {
    setPointCloudProperties(id, 30, rgb, false, useLasColours, false, 8.0f, 5.0f, 0, 0, 0, 0, contrast, 100.0f,
                            20.0f, 2.0f, 0.0f);
}

void RenderScene::updateCamera(int viewSize) const {
    const double eye[3] = {0, 0, 0};
    setCamera(0, view_, projection_, eye, viewSize, true, 60.0);
}

RenderScene::Frame RenderScene::draw(int lightState, const float lightDirection[3], int offscreen) {
    // Static, so the pointer passed to setRenderCamera stays valid; it is used when the caller
    // passes no light direction.
    static const float alongMinusZ[3] = {0, 0, -1};
    const int offscreenViewport[4] = {0, 0, offscreen, offscreen};
    const int onscreenViewport[4] = {0, 0, SIZE, SIZE};
    setRenderCamera(0, view_, projection_, offscreenViewport, onscreenViewport, lightState,
                    lightDirection ? lightDirection : alongMinusZ);
    const std::string path = folder_.path() + "/frame.ppm";
    // Removing the previous frame's file means a screenshot that was not written makes parsePPM
    // fail, instead of returning stale pixels.
    std::remove(path.c_str());
    // The screenshot is requested before render(), and the file is read only after render() has
    // run.
    savePPMImage(RenderFixture::wide(path).c_str());
    // A fresh, cleared host framebuffer: what the frame leaves is its own.
    RenderFixture::context()->makeHostFramebuffer(SIZE, SIZE);
    render();
    Frame frame;
    frame.ppm = RenderFixture::parsePPM(RenderFixture::readFile(path));
    frame.host = RenderFixture::context()->readPixels();
    return frame;
}

std::array<int, 3> RenderScene::Frame::ppmAt(int x, int y) const {
    // The triple -1 tells the test that the screenshot could not be read.
    if (!ppm.ok) return {-1, -1, -1};
    // PPM rows are stored top first, while y counts from the bottom: with height 64, y = 0 reads
    // row 63.
    const int row = ppm.height - 1 - y;
    return {ppm.at(x, row, 0), ppm.at(x, row, 1), ppm.at(x, row, 2)};
}

std::array<int, 4> RenderScene::Frame::hostAt(int x, int y) const {
    // host is RGBA with the bottom row first: x = 2, y = 1 starts at (1 * 64 + 2) * 4 = 264.
    const size_t i = (size_t(y) * SIZE + x) * 4;
    return {host[i], host[i + 1], host[i + 2], host[i + 3]};
}
