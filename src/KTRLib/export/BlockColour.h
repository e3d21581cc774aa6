#pragma once
// The block palette of the schematic export and the colour match: a voxel
// becomes the palette entry nearest to its mean colour in HSV space (hue
// around the circle, saturation, value), or in grey mode nearest to its
// mean intensity. Block ids and data values are the game's legacy numeric
// ones. The palette itself, blockList, is exported with the C interface.

#include "FerroxEngine.h"
#include "tree/KTRInterface.h"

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
