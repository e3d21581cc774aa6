#pragma once
// The point editor: while it is on, the selection calls recolour the points
// they reach instead of selecting them. This holds the settings the host
// gives (activateColourProcess, activateLuminanceProcess); the colour
// processes themselves belong to painting.
//
// Written by the host between selection calls, read by the processing-pool
// jobs of a call (ordered by the pool's job hand-off, as for Match).

#include <array>

class PointEditor {
public:
    static constexpr int TINT = 0, BRIGHTNESS = 1, CONTRAST = 2;

    PointEditor() = default;
    PointEditor(const PointEditor&) = delete;
    PointEditor& operator=(const PointEditor&) = delete;

    void setActive(bool on) { active = on; }
    bool isActive() const { return active; }

    // 0 tint, 1 brightness, any other value contrast.
    int mode = TINT;
    std::array<unsigned char, 3> colour{};
    int density = 0;   // percentage of points a tint reaches
    int strength = 0;  // percentage of the tint colour in the result
    int amount = 0;    // brightness offset or contrast amount

private:
    bool active = false;
};

extern PointEditor pointEditor;
