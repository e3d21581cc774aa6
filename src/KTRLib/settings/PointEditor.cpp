#include "settings/PointEditor.h"

#include <algorithm>

std::atomic<int> PointEditor::counter{0};

namespace {

unsigned char clampToByte(float v) { return static_cast<unsigned char>(int(std::min(255.0f, std::max(0.0f, v)))); }

// One step of the density cycle; whether this point is painted. In every
// 100 steps the last density + 1 paint. The whole step is one
// compare-exchange, so jobs racing for the counter never lose a step.
bool densityStep(int density) {
    if (density == 100) return true;
    const int threshold = 100 - density;
    int current = PointEditor::counter.load(std::memory_order_relaxed);
    int next;
    do {
        next = current + 1;
    } while (!PointEditor::counter.compare_exchange_weak(current, current < 99 || next < threshold ? next : 0,
                                                         std::memory_order_relaxed));
    return next >= threshold;
}

}  // namespace

void PointEditor::process(unsigned char* rgb) const {
    if (mode == BRIGHTNESS) {
        for (int c = 0; c < 3; ++c) rgb[c] = clampToByte(float(rgb[c]) + float(amount));
        return;
    }
    if (mode == TINT) {
        const int d = std::clamp(density, 0, 100);
        const float s = float(std::clamp(strength, 0, 100));
        if (!densityStep(d)) return;
        for (int c = 0; c < 3; ++c) {
            const float kept = float(static_cast<unsigned char>(int((float(rgb[c]) / 100.0f) * (100.0f - s))));
            rgb[c] = static_cast<unsigned char>(int((float(colour[size_t(c)]) / 100.0f) * s + kept));
        }
        return;
    }
    const float f = ((float(amount) / 10.0f) + 10.0f) / 10.0f;
    for (int c = 0; c < 3; ++c) rgb[c] = clampToByte(((float(rgb[c]) / 255.0f - 0.5f) * f + 0.5f) * 255.0f);
}
