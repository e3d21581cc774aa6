/*
 * Runs one voxel export: checks the scale and grid, opens the output through ExportFiles, gathers
 * the cloud's voxels into a map, hands them to the writer of the chosen format and finishes the
 * files. Progress begins before the checks and is finished by a guard on every way out, which
 * reports success only when the files finished.
 */
#include "export/VoxelExport.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/Message.h"
#include "export/ExportFiles.h"
#include "export/ObjExport.h"
#include "export/SchematicExport.h"
#include "export/StlExport.h"
#include "export/VoxelGrid.h"
#include "export/VoxelProgress.h"
#include "format/KTRHeader.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"

int VoxelExport::stageLimit(int format) { return format == 0 ? 4 : 2; }

bool VoxelExport::run(int id, int format, const std::string& path, bool grey, double voxelSize, double scale) {
    // Set on every way out, exceptions included: a failed export is told
    // apart from a finished one, and the counters return to 1.
    struct Ending {
        bool written = false;
        ~Ending() { VoxelProgress::finish(written); }
    } ending;
    VoxelProgress::begin(stageLimit(format));
    if (!std::isfinite(scale) || !(scale > 0)) return failed("the scale is not finite and positive");

    std::shared_ptr<KTR> ktr;
    {
        // The shared lock covers only the lookup, and the shared_ptr keeps the tree alive for the
        // rest of the export.
        std::shared_lock<std::shared_mutex> lock(mutex_);
        PointCloud* cloud = findPointCloud(id);
        if (cloud != nullptr && cloud->isLoaded()) ktr = cloud->getKTR();
    }
    // Without a loaded cloud the grid is built from the voxel size alone and the map stays empty,
    // so the file is written with no voxels.
    const VoxelGrid grid = ktr ? VoxelGrid(ktr->getBoundingBox(), voxelSize, scale) : VoxelGrid(voxelSize);
    if (!grid.isValid()) return failed("the grid of voxels is too large");
    if (format == 1 && !SchematicExport::fits(grid)) return failed("the grid is too large for a schematic");

    // Every file is started through files: one that fails takes the
    // others with it when files goes.
    ExportFiles files;
    std::ostream* out = files.open(path);
    if (out == nullptr) return failed(files.failure());
    KTRInterface::VoxelMap voxels;
    if (ktr) {
        // The tree's node count, at least 1, is the limit of the gathering counter that
        // getVoxelData fills below.
        voxelProgressLimit = std::max(1, int(ktr->getHeader()->getNodeCount()));
        ktr->getRootNode()->getVoxelData(&voxels, grid.voxelSize, scale, grid.cells[0], grid.cells[1],
                                         grid.cells[2], grid.minimum[0], grid.minimum[1], grid.minimum[2],
                                         &voxelProgressCount);
    }
    VoxelProgress progress;
    if (format == 0)
        ObjExport::write(*out, path, voxels, grid, progress, files);
    else if (format == 1)
        SchematicExport::write(*out, voxels, grid, grey, progress);
    else
        StlExport::write(*out, voxels, grid, progress);
    if (!files.finish()) return failed(files.failure() + "; " + files.aftermath());
    ending.written = true;
    return true;
}

bool VoxelExport::failed(const std::string& reason) {
    printError("Voxel export failed: " + reason);
    return false;
}
