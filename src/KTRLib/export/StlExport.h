#pragma once
// Format 2 of the voxel export: every written voxel as twelve triangles of
// an ASCII STL, in the cloud's own axes. One stage: the triangles are
// collected (a progress item per gathered voxel), then written.

#include <ostream>

#include "tree/KTRInterface.h"

class VoxelGrid;
class VoxelProgress;

class StlExport {
public:
    // Writes the STL, with the solid's empty name, into out.
    static void write(std::ostream& out, const KTRInterface::VoxelMap& voxels, const VoxelGrid& grid,
                      VoxelProgress& progress);
};
