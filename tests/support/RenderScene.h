#pragma once
// A small scene drawn through the C interface the way a host draws it: a
// camera at the origin looking down -z (perspective, 60 degrees, near 0.1,
// far 100), clouds loaded from fixture files through the real load path, a
// 64 x 64 host framebuffer, and each frame read back both from the
// screenshot (the offscreen image before the composite) and from the host
// framebuffer (after it).

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "support/RenderFixture.h"
#include "support/KtrFixtureWriter.h"
#include "support/TempFile.h"

class RenderScene {
public:
    static constexpr int SIZE = 64;

    struct Frame {
        RenderFixture::PPM ppm;
        std::vector<uint8_t> host;  // RGBA, bottom row first
        std::array<int, 3> ppmAt(int x, int y) const;  // y from the bottom, like GL
        std::array<int, 4> hostAt(int x, int y) const;
    };

    RenderScene();
    ~RenderScene();

    // A one-node cloud whose points lie relative to box minimum (-1, -1, -11):
    // a point at (1, 1, 1) lands on world (0, 0, -10), the screen centre.
    int load(const std::vector<KtrFixtureWriter::Point>& points);
    int loadFile(const KtrFixtureWriter& writer);
    // Point size 8 and the given colour mode; everything else at defaults.
    static void setPlainProperties(int id, int rgb, bool useLasColours = false, float contrast = 0.0f);
    // setCamera for window 0, waiting for the camera job and the loads.
    void updateCamera(int viewSize = SIZE) const;
    // One frame with a screenshot request.
    Frame draw(int lightState = 0, const float lightDirection[3] = nullptr, int offscreen = SIZE);

    const double* view() const { return view_; }
    const double* projection() const { return projection_; }

private:
    std::vector<std::unique_ptr<TempFile>> files_;
    std::vector<int> ids_;
    RenderFixture::TempFolder folder_;
    double view_[16];
    double projection_[16];
};
