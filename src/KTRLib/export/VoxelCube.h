#pragma once
// The cube written for one voxel: centred on minimum + index x size per
// axis (not on the middle of its gathering cell), corners 0..7 and twelve
// triangles covering z low, z high, x low, x high, y low, y high, two each,
// counter-clockwise seen from outside.

#include "export/Triangle.h"
#include "tree/KTRInterface.h"

class VoxelGrid;

class VoxelCube {
public:
    static const int CORNERS[8][3];
    static const int TRIANGLES[12][3];

    VoxelCube(const KTRInterface::Voxel& voxel, const VoxelGrid& grid);
    Vec3 corner(int i) const {
        return Vec3{CORNERS[i][0] ? high[0] : low[0], CORNERS[i][1] ? high[1] : low[1],
                    CORNERS[i][2] ? high[2] : low[2]};
    }

    double low[3];   // the lower corner
    double high[3];  // the lower corner plus the size
};
