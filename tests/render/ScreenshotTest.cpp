// Screenshots through the C interface with no cloud open: what a frame
// writes, which request wins, and how failures are reported.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "FerroxEngine.h"
#include "support/RenderFixture.h"

namespace {

void renderEmptyFrame(int width, int height) {
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int offscreen[4] = {0, 0, width, height};
    const int onscreen[4] = {0, 0, width / 2, height / 2};
    const float light[3] = {0, 0, -1};
    setRenderCamera(0, identity, identity, offscreen, onscreen, 0, light);
    render();
}

class Screenshot : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RenderFixture::context()) GTEST_SKIP() << "no surfaceless EGL";
        ASSERT_TRUE(RenderFixture::context()->makeHostFramebuffer(4, 3));
        temp = std::make_unique<RenderFixture::TempFolder>();
        folder = temp->path();
    }
    std::unique_ptr<RenderFixture::TempFolder> temp;
    std::string folder;
};

TEST_F(Screenshot, EmptyFrameIsAllZerosAtTheOffscreenSize) {
    const std::string path = folder + "/empty.ppm";
    savePPMImage(RenderFixture::wide(path).c_str());
    renderEmptyFrame(8, 6);
    const auto ppm = RenderFixture::parsePPM(RenderFixture::readFile(path));
    ASSERT_TRUE(ppm.ok);
    EXPECT_EQ(ppm.width, 8);
    EXPECT_EQ(ppm.height, 6);
    for (int v : ppm.values) ASSERT_EQ(v, 0);
    // Six pixel lines of 24 numbers, each followed by a blank.
    const std::string row = [] {
        std::string r;
        for (int i = 0; i < 24; ++i) r += "0 ";
        return r + "\n";
    }();
    std::string expected = "P3\n8 6\n255\n";
    for (int i = 0; i < 6; ++i) expected += row;
    EXPECT_EQ(RenderFixture::readFile(path), expected);
    // Written once: the next frame leaves a removed file removed.
    std::remove(path.c_str());
    renderEmptyFrame(8, 6);
    EXPECT_FALSE(RenderFixture::fileExists(path));
}

TEST_F(Screenshot, TwoRequestsBeforeAFrameWriteOnlyTheSecondPath) {
    const std::string first = folder + "/first.ppm";
    const std::string second = folder + "/second.ppm";
    savePPMImage(RenderFixture::wide(first).c_str());
    savePPMImage(RenderFixture::wide(second).c_str());
    renderEmptyFrame(4, 2);
    EXPECT_FALSE(RenderFixture::fileExists(first));
    EXPECT_TRUE(RenderFixture::parsePPM(RenderFixture::readFile(second)).ok);
}

TEST_F(Screenshot, UnopenableOrUnwritablePathIsReportedAndDropped) {
    const std::string missing = folder + "/missing/shot.ppm";
    savePPMImage(RenderFixture::wide(missing).c_str());
    EXPECT_EQ(RenderFixture::captureStdout([] { renderEmptyFrame(4, 2); }), "Couldn't open file screenshot file\n");
    // The request is not retried once the folder exists.
    ASSERT_EQ(mkdir((folder + "/missing").c_str(), 0700), 0);
    EXPECT_EQ(RenderFixture::captureStdout([] { renderEmptyFrame(4, 2); }), "");
    EXPECT_FALSE(RenderFixture::fileExists(missing));

    // A device that is full fails the write, not the open.
    savePPMImage(L"/dev/full");
    EXPECT_EQ(RenderFixture::captureStdout([] { renderEmptyFrame(64, 64); }), "Couldn't open file screenshot file\n");
}

}  // namespace
