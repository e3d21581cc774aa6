/*
 * Turns the events the widgets left alone into camera moves, picks and clip-mode switches on the
 * shared ViewerModel. ConvertDPI scales positions and motion through the injected content scale
 * before they are measured against a viewport or sent to the engine. The injected clock times
 * double clicks. MouseButton remembers the last qualifying release and calls Pick on a close
 * second one. Pick either moves the clip centre or starts a camera glide.
 */
#include "ViewerInput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <array>
#include <cstdlib>

#include "FerroxEngine.h"
#include "ViewerModel.h"

namespace {
constexpr float kPi = 3.1415927f;
// "Anything, as far away as you like": the largest distance a pick accepts.
constexpr double kFarthest = 2147483647.0;
}  // namespace

// The steady clock only moves forward, so setting the system time cannot make the gap between
// releases negative or huge.
int64_t ViewerInput::SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ViewerInput::ViewerInput(ViewerModel& model_, Clock clock_, ContentScale contentScale_)
    : model(model_), clock(std::move(clock_)), contentScale(std::move(contentScale_)) {}

// Each product is truncated toward zero: at scale 1.5, (3, 5) becomes (4, 7).
glm::ivec2 ViewerInput::ConvertDPI(const glm::ivec2& position) const {
    const glm::vec2 scale = contentScale();
    return glm::ivec2(static_cast<int>(position.x * scale.x), static_cast<int>(position.y * scale.y));
}

bool ViewerInput::MouseButton(const glm::ivec2& position, int button, bool down) {
    // Presses, other buttons and releases with no cloud loaded leave the double-click memory as it
    // is.
    if (button != LEFT_BUTTON || down || model.cloudId == -1) return false;
    const int64_t now = clock();
    const std::optional<int64_t> previous = previousReleaseTime;
    // The time is stored before the test. A pick's second release therefore becomes the new
    // previous release, and a quick third release picks again. For example, releases at 1000 ms at
    // (100, 100) and at 1250 ms at (105, 98) are 250 ms, 5 pixels and 2 pixels apart, so the
    // second one picks.
    previousReleaseTime = now;
    if (previous && now - *previous <= DOUBLE_CLICK_MS &&
        std::abs(position.x - previousRelease.x) <= DOUBLE_CLICK_PIXELS &&
        std::abs(position.y - previousRelease.y) <= DOUBLE_CLICK_PIXELS)
        Pick(position);
    previousRelease = position;
    return true;
}

void ViewerInput::Pick(const glm::ivec2& position) {
    double point[4] = {kFarthest, kFarthest, kFarthest, kFarthest};
    char attributes[5] = {0, 0, 0, 0, 0};
    const glm::ivec2 pixel = ConvertDPI(position);
    // With scale 2 and super-sampling 2, the point (100, 50) becomes (400, 200) in the offscreen
    // target.
    const int s = model.getSuperSampling();
    // The engine picks in the offscreen target, y from the top.
    const int id = findClosestPoint(model.getViewMatrix().data(), model.getProjectionMatrix().data(),
                                    model.getOffscreenViewport().data(), s * pixel.x, s * pixel.y, point, attributes);
    // An id of -1 means no point was found, and nothing changes.
    if (id == -1) return;
    const glm::vec3 at(static_cast<float>(point[0]), static_cast<float>(point[1]), static_cast<float>(point[2]));
    if (model.clipMoveMode) {
        model.clipCentre = at;
        model.markViewChanged();
    } else {
        model.camera().centerView(at.x, at.y, at.z);
    }
}

bool ViewerInput::MouseMotion(const glm::ivec2& relative, int buttonMask) {
    if (buttonMask != MASK_LEFT && buttonMask != MASK_RIGHT) return false;
    const std::array<int, 4>& viewport = model.getOnscreenViewport();
    // Before the first frame there is no size to measure motion against.
    if (viewport[2] <= 0 || viewport[3] <= 0) return false;
    const glm::ivec2 d = ConvertDPI(relative);
    // The motion becomes a fraction of the onscreen viewport. A 300-pixel drag across a 1200-pixel
    // view gives u = 0.25, which turns the heading by -0.25 pi.
    const float u = static_cast<float>(d.x) / static_cast<float>(viewport[2]);
    const float v = static_cast<float>(d.y) / static_cast<float>(viewport[3]);
    OrbitCamera& camera = model.camera();
    if (buttonMask == MASK_LEFT) {
        camera.rotatePolar(-u * kPi);
        camera.rotateAzimuth(v * kPi);
    } else {
        // The content follows the mouse.
        const double e = model.getEyeDistance();
        // The pan step is that fraction times the eye distance, so the same drag pans farther when
        // the eye is farther out.
        camera.moveHorizontal(static_cast<float>(-u * e));
        camera.moveVertical(static_cast<float>(v * e));
    }
    return true;
}

bool ViewerInput::Scroll(float wheelY) {
    OrbitCamera& camera = model.camera();
    // With radius 40, each wheel step zooms by 2; with radius 1, the step stays at the 0.1 floor.
    camera.zoom(std::max(0.1f, camera.getRadius() / 20.0f) * wheelY);
    return true;
}

void ViewerInput::UnhandledKey(int key, int action) {
    if (key != KEY_LEFT_SHIFT && key != KEY_RIGHT_SHIFT) return;
    // A press turns the mode on only while the clip box is on. A release always turns it off, even
    // if the clip box was turned off meanwhile. Repeat events change nothing.
    if (action == PRESS && model.isClipBoxOn()) {
        model.clipMoveMode = true;
        model.markViewChanged();
    } else if (action == RELEASE) {
        model.clipMoveMode = false;
        model.markViewChanged();
    }
}

ViewerInput::FieldStep ViewerInput::FieldNavigation(int key, int action, bool userNameFocused,
                                                    bool passwordFocused) {
    if ((key != KEY_ENTER && key != KEY_TAB) || action != PRESS) return FieldStep::None;
    // The user-name box is checked first, so it wins when both flags are set.
    if (userNameFocused) return FieldStep::ToPassword;
    if (passwordFocused) return FieldStep::LogIn;
    return FieldStep::None;
}
