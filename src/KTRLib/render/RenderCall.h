#pragma once
// The frame that a host draws with setRenderCamera, setForceRender and
// render. The globals are written and read only on the host's GL thread.

#include <atomic>

extern int window_render;
extern double viewMatrix_render[16];        // column-major
extern double projectionMatrix_render[16];  // column-major
extern int viewport_offscreen_render[4];    // x, y, width, height
extern int viewport_onscreen_render[4];     // x, y, width, height
extern int lightState_render;               // 0 none, 1 from depth normals, 2 lighting only
extern float lightDirection_render[3];      // world coordinates, not normalised
// Set by setForceRender and read by render: a host may flip it from another
// thread than the one that draws, so it is atomic.
extern std::atomic<bool> forceDraw;

// True while a filtered selection runs: the clip box then stays on past the
// end of a frame. Set by the selection calls on their threads, read here.
extern std::atomic<bool> processingAtomic;

class RenderCall {
public:
    static void setRenderCamera(int window, const double view[16], const double projection[16],
                                const int offscreenViewport[4], const int onscreenViewport[4], int lightState,
                                const float lightDirection[3]);
    // Draws one frame with the last render camera; host GL thread only.
    static void render();

private:
    static int previousWindow;
};
