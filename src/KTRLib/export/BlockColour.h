#pragma once
// The block palette of the schematic export and the colour match: a voxel
// becomes the palette entry nearest to its mean colour in HSV space (hue
// around the circle, saturation, value), or in grey mode nearest to its
// mean intensity. Block ids and data values are the game's legacy numeric
// ones.

#include <cstdint>

#include "tree/KTRInterface.h"

struct BlockColour {
    int32_t blockId;
    int32_t data;
    float r, g, b;  // 0 to 255
};

// Stone, sandstone, then white, orange, yellow, blue, brown, green, red and
// black stained clay; the order decides ties.
extern const BlockColour blockList[10];

struct rgb {
    double r, g, b;  // 0 to 255
};
struct hsv {
    double h;  // degrees
    double s;
    double v;  // 0 to 255, the input's scale
};

hsv rgb2hsv(rgb in);
// The palette entry nearest to the voxel's mean colour (first wins ties).
BlockColour getMinecraftBlock(const KTRInterface::Voxel& voxel, bool grey);
