#pragma once
// What the mouse and keyboard do to the view once the control panel's
// widgets have left an event alone: drags orbit and pan the camera, the
// wheel zooms, a double click of the left button picks the point under the
// cursor and glides the camera there (or, in clip-move mode, moves the clip
// box there), and Shift switches the clip-move mode. Free of the GUI: the
// window (Viewer) offers each event to its widgets first and hands the rest
// here, in window coordinates (logical points, y down).
//
// Threads: GUI thread only (findClosestPoint needs the GL context that the
// frames are drawn in).

#include <cstdint>
#include <functional>
#include <optional>

#include <glm/glm.hpp>

class ViewerModel;

class ViewerInput {
public:
    // Milliseconds of a steady clock.
    using Clock = std::function<int64_t()>;
    // The window's content scale (framebuffer pixels per logical point).
    using ContentScale = std::function<glm::vec2()>;

    // GLFW codes.
    static constexpr int KEY_ENTER = 257, KEY_TAB = 258, KEY_LEFT_SHIFT = 340, KEY_RIGHT_SHIFT = 344;
    static constexpr int RELEASE = 0, PRESS = 1;
    static constexpr int LEFT_BUTTON = 0;
    static constexpr int MASK_LEFT = 1, MASK_RIGHT = 2;
    // Two left releases at most this far apart in time and in each axis make
    // a double click.
    static constexpr int64_t DOUBLE_CLICK_MS = 299;
    static constexpr int DOUBLE_CLICK_PIXELS = 9;

    // What the Enter and Tab keys do after a text box has taken them.
    enum class FieldStep { None, ToPassword, LogIn };

    static int64_t SteadyMilliseconds();

    ViewerInput(ViewerModel& model, Clock clock, ContentScale contentScale);

    // A window position in framebuffer pixels, each truncated toward zero.
    glm::ivec2 ConvertDPI(const glm::ivec2& position) const;

    // A button event on the view. True when it was a left release with a
    // cloud loaded (the double-click test ran); false sends the event on to
    // the focused text box.
    bool MouseButton(const glm::ivec2& position, int button, bool down);
    // Motion with the button mask held: left orbits, right pans. False when
    // nothing moved (no button, both, or no frame drawn yet).
    bool MouseMotion(const glm::ivec2& relative, int buttonMask);
    // The wheel: zooms by max(0.1, radius / 20) per step.
    bool Scroll(float wheelY);
    // A key no widget took: Shift switches the clip-move mode.
    void UnhandledKey(int key, int action);
    static FieldStep FieldNavigation(int key, int action, bool userNameFocused, bool passwordFocused);

private:
    void Pick(const glm::ivec2& position);

    ViewerModel& model;
    Clock clock;
    ContentScale contentScale;
    // The double-click memory: the previous qualifying release. Empty until
    // the first, which therefore never picks.
    std::optional<int64_t> previousReleaseTime;
    glm::ivec2 previousRelease{0, 0};
};
