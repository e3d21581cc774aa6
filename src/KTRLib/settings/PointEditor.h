#pragma once
// The point editor: while it is on, the selection calls recolour the points
// they reach instead of selecting them: a tint towards a colour on a share of
// the points, a brightness offset or a contrast change.
//
// Written by the host between selection calls, read by the processing-pool
// jobs of a call (ordered by the pool's job hand-off, as for Match). The
// tint's density counter is shared by every painting job of the process and
// changed only by one atomic read-modify-write per point.

#include <array>
#include <atomic>

class PointEditor {
public:
    static constexpr int TINT = 0, BRIGHTNESS = 1, CONTRAST = 2;

    PointEditor() = default;
    PointEditor(const PointEditor&) = delete;
    PointEditor& operator=(const PointEditor&) = delete;

    void setActive(bool on) { active = on; }
    bool isActive() const { return active; }

    // Recolours R, G, B in place by the mode. 32-bit float arithmetic,
    // truncation toward zero, as files painted before were. Strength and
    // density count as clamped to 0..100, so no channel wraps.
    void process(unsigned char* rgb) const;

    // The tint's density counter: runs 0..99 across calls and is never reset.
    static std::atomic<int> counter;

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
