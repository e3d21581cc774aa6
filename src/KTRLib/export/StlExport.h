#pragma once
// Format 2 of the voxel export: every written voxel as twelve triangles of
// an ASCII STL, in the cloud's own axes. One stage: the triangles are
// collected (a progress item per gathered voxel), then written.

#include <string>

#include "tree/KTRInterface.h"

class VoxelGrid;
class VoxelProgress;

class StlExport {
public:
    // Writes path (truncating it) with the solid's empty name. False when
    // it cannot be written.
    static bool write(const std::string& path, const KTRInterface::VoxelMap& voxels, const VoxelGrid& grid,
                      VoxelProgress& progress);
};
