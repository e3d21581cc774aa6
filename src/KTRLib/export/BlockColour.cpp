#include "export/BlockColour.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

const BlockColour blockList[10] = {
    {1, 0, 125, 125, 125},   {24, 0, 216, 203, 155}, {159, 0, 249, 255, 255}, {159, 1, 249, 128, 29},
    {159, 4, 255, 216, 61},  {159, 11, 60, 68, 169}, {159, 12, 130, 84, 50},  {159, 13, 93, 124, 21},
    {159, 14, 176, 46, 38},  {159, 15, 29, 28, 33},
};

hsv rgb2hsv(rgb in) {
    hsv out;
    const double v = std::max({in.r, in.g, in.b});
    const double chroma = v - std::min({in.r, in.g, in.b});
    out.v = v;
    if (chroma < 0.00001) {
        out.h = 0;
        out.s = 0;
        return out;
    }
    if (!(v > 0)) {
        out.h = std::numeric_limits<double>::quiet_NaN();
        out.s = 0;
        return out;
    }
    out.s = chroma / v;
    if (in.r >= v)
        out.h = (in.g - in.b) / chroma;
    else if (in.g >= v)
        out.h = (in.b - in.r) / chroma + 2;
    else
        out.h = (in.r - in.g) / chroma + 4;
    out.h *= 60;
    if (out.h < 0) out.h += 360;
    return out;
}

namespace {

// The palette in HSV, one array per component, padded to a multiple of
// four entries so that the distance loop runs in whole vector lanes.
constexpr int LANES = 12;
struct PaletteHsv {
    double h[LANES], s[LANES], v[LANES];
    PaletteHsv() {
        for (int i = 0; i < LANES; ++i) {
            const hsv c = rgb2hsv(rgb{blockList[i % 10].r, blockList[i % 10].g, blockList[i % 10].b});
            h[i] = c.h;
            s[i] = c.s;
            v[i] = c.v;
        }
    }
};

}  // namespace

BlockColour getMinecraftBlock(const KTRInterface::Voxel& voxel, bool grey) {
    static const PaletteHsv palette;
    const float n = float(voxel.count);
    float r, g, b;
    if (grey) {
        r = g = b = float(voxel.intensity) / n;
    } else {
        r = float(voxel.red) / n;
        g = float(voxel.green) / n;
        b = float(voxel.blue) / n;
    }
    const hsv colour = rgb2hsv(rgb{r, g, b});
    float sums[LANES];
    for (int i = 0; i < LANES; ++i) {
        const double hue = std::fabs(colour.h - palette.h[i]);
        const double dh = std::min(hue, 360 - hue) / 180;
        const double ds = colour.s - palette.s[i];
        const double dv = std::fabs(colour.v - palette.v[i]) / 255;
        sums[i] = float(dh * dh) + float(ds * ds) + float(dv * dv);
    }
    // The distance is the single-precision root of the summed squares, and
    // the first entry of the smallest distance wins. The root never falls
    // as its argument grows, so an entry whose sum is not below the best
    // one's cannot be strictly nearer: only a smaller sum needs its root.
    float bestSum = std::numeric_limits<float>::infinity();
    float best = FLT_MAX;
    int match = 0;
    for (int i = 0; i < 10; ++i) {
        if (!(sums[i] < bestSum)) continue;
        const float distance = std::sqrt(sums[i]);
        if (distance < best) {
            best = distance;
            bestSum = sums[i];
            match = i;
        }
    }
    return blockList[match];
}
