#pragma once
// The byte layout of a KXM voxel model (version 90 of the KTR container),
// shared by its builder and its reader:
//   bytes 0-123   the header; reserved = L, the byte length of the model
//   from 124      the structure: 2 bits per node in pre-order (node k uses
//                 bits 2(k mod 4) and 2(k mod 4) + 1 of byte 124 + k / 4;
//                 the first is set when child 0, the lower half, exists,
//                 the second when child 1 exists; a leaf has both clear)
//   then          3 colour bytes per leaf in pre-order, only in a coloured
//                 model: R, G, (B & 0xF0) | (intensity >> 4)
// Boxes are not stored: both sides halve them by the same rule, so the
// rule and the midpoint arithmetic live here, once.

#include <cstdint>

#include "format/KTRHeader.h"

class KXMLayout {
public:
    static constexpr uint64_t STRUCTURE_START = KTRHeader::HEADER_LENGTH;
    static constexpr int COLOUR_BYTES = 3;
    // Halvings from the model's box to its smallest voxel. The builder never
    // goes deeper and the reader refuses deeper structures, so neither a
    // file nor a tiny voxel size can drive a walk or a recursion further.
    static constexpr int MAX_DEPTH = 256;
    // One drawn voxel: centre (3 floats, relative to the model's box
    // minimum), half extents (3 floats), R, G, B, intensity, class,
    // selected, 2 unused bytes.
    static constexpr int INSTANCE_SIZE = 32;
    // Every colour byte of a model without colours.
    static constexpr uint8_t NO_COLOUR = 0x88;

    // The axis a box is halved on: z when its z side is strictly longer than
    // both others, else y when the y side is strictly longer than the x side,
    // else x. box = min x, y, z, max x, y, z.
    static int splitAxis(const double box[6]) {
        const double sx = box[3] - box[0], sy = box[4] - box[1], sz = box[5] - box[2];
        if (sz > sx && sz > sy) return 2;
        return sy > sx ? 1 : 0;
    }
    static double midpoint(const double box[6], int axis) { return (box[axis] + box[axis + 3]) * 0.5; }
    // Turns box into the half of child `which` (0 lower, 1 upper).
    static void halve(double box[6], int axis, double middle, int which) {
        if (which == 0)
            box[axis + 3] = middle;
        else
            box[axis] = middle;
    }
    // The third colour byte: blue's high nibble, intensity's high nibble.
    static uint8_t blueIntensityByte(uint32_t blue, uint32_t intensity) {
        return static_cast<uint8_t>((blue & 0xF0u) | ((intensity >> 4) & 15u));
    }
    // Bytes of the structure of n nodes.
    static uint64_t structureBytes(uint64_t nodes) { return (nodes + 3) / 4; }
    // The 2 structure bits of node k.
    static unsigned nodeBits(const unsigned char* structure, uint64_t k) {
        return (structure[k / 4] >> (2 * (k % 4))) & 3u;
    }
};
