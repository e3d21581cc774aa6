#pragma once
// Format 1 of the voxel export: an uncompressed NBT "Schematic" compound
// with "Width" (x), "Height" (z), "Length" (y), "Materials" "Alpha", and
// the "Blocks" and "Data" byte arrays, one byte per grid cell. Cells run
// height-major, then length, then width, with the length axis reversed: the
// first byte is the cell (0, ny - 1, 0). A written voxel's cell holds the
// block of its nearest palette colour, every other cell air (0). One stage
// of 2 x the cell count progress items.

#include <ostream>

#include "tree/KTRInterface.h"

class VoxelGrid;
class VoxelProgress;

class SchematicExport {
public:
    // The format's sizes are 16-bit and its array counts 32-bit, signed.
    static constexpr long long MAX_SIDE = 32767;
    static constexpr long long MAX_CELLS = 2147483647;
    static bool fits(const VoxelGrid& grid);

    // The grid must fit.
    static void write(std::ostream& out, const KTRInterface::VoxelMap& voxels, const VoxelGrid& grid, bool grey,
                      VoxelProgress& progress);
};
