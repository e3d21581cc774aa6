#include "export/SchematicExport.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/EnginePools.h"
#include "core/JobGroup.h"
#include "export/BlockColour.h"
#include "export/Nbt.h"
#include "export/VoxelGrid.h"
#include "export/VoxelProgress.h"

namespace {

enum : signed char { TAG_END = 0, TAG_SHORT = 2, TAG_BYTE_ARRAY = 7, TAG_STRING = 8, TAG_COMPOUND = 10 };

// Writes one array in large pieces, counting its cells as progress.
void writeCells(std::ostream& out, const char* cells, size_t count, VoxelProgress& progress) {
    constexpr size_t PIECE = 1 << 20;
    for (size_t at = 0; at < count; at += PIECE) {
        const size_t size = std::min(PIECE, count - at);
        out.write(cells + at, std::streamsize(size));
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

    // Both arrays are filled once from the map rather than by looking every
    // cell up, in parallel on the point nodes' processing pool. A job owns
    // a run of rows (fixed z and y): the map holds a row's cells together,
    // and the row's bytes lie together in the output too, only in reversed
    // row order, so every job zeroes and fills bytes no other job touches.
    std::unique_ptr<char[]> blocks(new char[size_t(n)]), data(new char[size_t(n)]);
    auto fill = [&](long long firstRow, long long endRow) {
        auto it = voxels.lower_bound(firstRow * nx);
        for (long long row = firstRow; row < endRow; ++row) {
            const long long z = row / ny, y = row % ny;
            const size_t start = size_t((z * ny + (ny - 1 - y)) * nx);
            std::memset(blocks.get() + start, 0, size_t(nx));
            std::memset(data.get() + start, 0, size_t(nx));
            for (; it != voxels.end() && it->first < (row + 1) * nx; ++it) {
                const KTRInterface::Voxel& voxel = it->second;
                if (voxel.count < VoxelGrid::MIN_WRITTEN_POINTS || voxel.x < 0 || voxel.x >= nx) continue;
                const BlockColour block = getMinecraftBlock(voxel, grey);
                blocks[start + size_t(voxel.x)] = static_cast<char>(block.blockId & 0xFF);
                data[start + size_t(voxel.x)] = static_cast<char>(block.data & 0xFF);
            }
        }
    };
    {
        const long long rows = ny * nz;
        const long long chunk = std::max(1LL, std::min(rows / (4LL * MAX_CORES), (1LL << 16) / std::max(1LL, nx)));
        JobGroup jobs(PointNodes::processingPool);
        for (long long first = chunk; first < rows; first += chunk)
            jobs.queue([&fill, first, chunk, rows] { fill(first, std::min(rows, first + chunk)); });
        fill(0, std::min(rows, chunk));
        jobs.wait();
        jobs.throwIfIncomplete();
    }
    writeCells(out, blocks.get(), size_t(n), progress);
    nbt_start_named_tag(out, TAG_BYTE_ARRAY, "Data");
    nbt_start_byte_array(out, n);
    writeCells(out, data.get(), size_t(n), progress);
    nbt_write_byte(out, TAG_END);
}
