#include "export/SchematicExport.h"

#include <algorithm>
#include <vector>

#include "export/BlockColour.h"
#include "export/Nbt.h"
#include "export/VoxelGrid.h"
#include "export/VoxelProgress.h"

namespace {

enum : signed char { TAG_END = 0, TAG_SHORT = 2, TAG_BYTE_ARRAY = 7, TAG_STRING = 8, TAG_COMPOUND = 10 };

// Writes one array in large pieces, counting its cells as progress.
void writeCells(std::ostream& out, const std::vector<char>& cells, VoxelProgress& progress) {
    constexpr size_t PIECE = 1 << 20;
    for (size_t at = 0; at < cells.size(); at += PIECE) {
        const size_t size = std::min(PIECE, cells.size() - at);
        out.write(cells.data() + at, std::streamsize(size));
        progress.add(static_cast<long long>(size));
    }
}

}  // namespace

bool SchematicExport::fits(const VoxelGrid& grid) {
    return grid.cells[0] <= MAX_SIDE && grid.cells[1] <= MAX_SIDE && grid.cells[2] <= MAX_SIDE &&
           grid.cellCount() <= MAX_CELLS;
}

void SchematicExport::write(std::ostream& out, const KTRInterface::VoxelMap& voxels, const VoxelGrid& grid,
                            bool grey, VoxelProgress& progress) {
    const long long nx = grid.cells[0], ny = grid.cells[1], nz = grid.cells[2];
    const int n = static_cast<int>(grid.cellCount());
    nbt_start_named_tag(out, TAG_COMPOUND, "Schematic");
    nbt_start_named_tag(out, TAG_SHORT, "Width");
    nbt_write_short(out, static_cast<short>(nx));
    nbt_start_named_tag(out, TAG_SHORT, "Height");
    nbt_write_short(out, static_cast<short>(nz));
    nbt_start_named_tag(out, TAG_SHORT, "Length");
    nbt_write_short(out, static_cast<short>(ny));
    nbt_start_named_tag(out, TAG_STRING, "Materials");
    nbt_write_string(out, "Alpha");
    nbt_start_named_tag(out, TAG_BYTE_ARRAY, "Blocks");
    nbt_start_byte_array(out, n);
    progress.startStage(2LL * n);

    // Both arrays are filled in one pass over the written voxels rather
    // than by looking every cell up.
    std::vector<char> blocks(size_t(n), 0), data(size_t(n), 0);
    for (const auto& entry : voxels) {
        const KTRInterface::Voxel& voxel = entry.second;
        if (voxel.count < VoxelGrid::MIN_WRITTEN_POINTS) continue;
        if (voxel.x < 0 || voxel.x >= nx || voxel.y < 0 || voxel.y >= ny || voxel.z < 0 || voxel.z >= nz) continue;
        const size_t cell = size_t((voxel.z * ny + (ny - 1 - voxel.y)) * nx + voxel.x);
        const BlockColour block = getMinecraftBlock(voxel, grey);
        blocks[cell] = static_cast<char>(block.blockId & 0xFF);
        data[cell] = static_cast<char>(block.data & 0xFF);
    }
    writeCells(out, blocks, progress);
    nbt_start_named_tag(out, TAG_BYTE_ARRAY, "Data");
    nbt_start_byte_array(out, n);
    writeCells(out, data, progress);
    nbt_write_byte(out, TAG_END);
}
