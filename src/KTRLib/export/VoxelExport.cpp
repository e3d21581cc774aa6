#include "export/VoxelExport.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>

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

void VoxelExport::run(int id, int format, const std::string& path, bool grey, double voxelSize, double scale) {
    struct ResetCounters {
        ~ResetCounters() { VoxelProgress::reset(); }
    } resetCounters;
    VoxelProgress::begin(stageLimit(format));
    if (!std::isfinite(scale) || !(scale > 0)) return;

    std::shared_ptr<KTR> ktr;
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        PointCloud* cloud = findPointCloud(id);
        if (cloud != nullptr && cloud->isLoaded()) ktr = cloud->getKTR();
    }
    const VoxelGrid grid = ktr ? VoxelGrid(ktr->getBoundingBox(), voxelSize, scale) : VoxelGrid(voxelSize);
    if (!grid.isValid() || (format == 1 && !SchematicExport::fits(grid))) return;

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return;
    KTRInterface::VoxelMap voxels;
    if (ktr) {
        voxelProgressLimit = std::max(1, int(ktr->getHeader()->getNodeCount()));
        ktr->getRootNode()->getVoxelData(&voxels, grid.voxelSize, scale, grid.cells[0], grid.cells[1],
                                         grid.cells[2], grid.minimum[0], grid.minimum[1], grid.minimum[2],
                                         &voxelProgressCount);
    }
    VoxelProgress progress;
    if (format == 0) {
        ObjExport::write(out, path, voxels, grid, progress);
    } else if (format == 1) {
        SchematicExport::write(out, voxels, grid, grey, progress);
    } else {
        // The STL writer opens the path itself, in text mode.
        out.close();
        StlExport::write(path, voxels, grid, progress);
    }
}
