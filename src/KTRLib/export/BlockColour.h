#pragma once
// The block palette of the schematic export and the colour match: a voxel
// becomes the palette entry nearest to its mean colour in HSV space (hue
// around the circle, saturation, value), or in grey mode nearest to its
// mean intensity. Block ids and data values are the game's legacy numeric
// ones. The palette itself, blockList, is exported with the C interface.

#include <cstdint>

#include "tree/KTRInterface.h"

// The palette entry's C layout, 20 bytes: the C interface declares the same
// struct for hosts, under the same guard, so that a file that sees both
// declarations compiles.
#ifndef FERROX_BLOCK_COLOUR_DEFINED
#define FERROX_BLOCK_COLOUR_DEFINED
typedef struct BlockColour {
    int32_t blockId;
    int32_t data;
    float r, g, b;  // 0 to 255
} BlockColour;
#endif

// Stone, sandstone, then white, orange, yellow, blue, brown, green, red and
// black stained clay; the order decides ties. Exported to hosts under this
// name, hence C linkage and default visibility.
extern "C" __attribute__((visibility("default"))) const BlockColour blockList[10];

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
