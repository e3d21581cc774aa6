#pragma once
// Format 0 of the voxel export: a Wavefront OBJ whose cubes share the
// material "Textured", a material file naming the texture, and a square PNG
// atlas with one pixel per written voxel (its mean colour). Coordinates are
// written Y-up: the cloud's (x, y, z) as x, z, -y. Three stages of a
// progress item per gathered voxel: vertices, texture coordinates, faces.
//
// The side files lie in the OBJ's folder, named after the OBJ's file name up
// to its first '.' with spaces made '_'. A side file whose name equals the
// OBJ's own ("scan.mtl" exported as "scan.mtl") is not written: it would
// replace the model.

#include <ostream>
#include <string>

#include "tree/KTRInterface.h"

class ExportFiles;
class VoxelGrid;
class VoxelProgress;

class ObjExport {
public:
    struct SideFiles {
        std::string base;      // e.g. "my_scan"
        std::string material;  // path of base + ".mtl"
        std::string texture;   // path of base + ".png"
    };
    static SideFiles sideFiles(const std::string& objPath);
    // The atlas side: the smallest s with s x s >= count.
    static long long atlasSide(long long count);

    // Writes the OBJ into obj (opened at objPath) and starts the side
    // files through it, which also learns of a texture that cannot
    // be encoded; whether all was written shows when it finishes.
    static void write(std::ostream& obj, const std::string& objPath, const KTRInterface::VoxelMap& voxels,
                      const VoxelGrid& grid, VoxelProgress& progress, ExportFiles& files);
};
