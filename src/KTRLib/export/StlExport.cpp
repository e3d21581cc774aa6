/*
 * Turns every voxel with enough points into the twelve triangles of its cube, collects them in one
 * Mesh and writes it as STL once all are gathered.
 */
#include "export/StlExport.h"

#include "export/Mesh.h"
#include "export/VoxelCube.h"
#include "export/VoxelGrid.h"
#include "export/VoxelProgress.h"

void StlExport::write(std::ostream& out, const KTRInterface::VoxelMap& voxels, const VoxelGrid& grid,
                      VoxelProgress& progress) {
    progress.startStage(static_cast<long long>(voxels.size()));
    Mesh mesh;
    for (const auto& entry : voxels) {
        const KTRInterface::Voxel& voxel = entry.second;
        if (voxel.count >= VoxelGrid::MIN_WRITTEN_POINTS) {
            const VoxelCube cube(voxel, grid);
            for (const auto& t : VoxelCube::TRIANGLES) mesh.add(Triangle(cube.corner(t[0]), cube.corner(t[1]), cube.corner(t[2])));
        }
        // Skipped voxels are counted too, so the stage reaches its total.
        progress.add(1);
    }
    mesh.stl_write(out, "");
}
