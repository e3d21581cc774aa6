/*
 * Writes a voxel map as a textured OBJ: each voxel with enough points becomes a cube of eight
 * vertices, one pixel of its mean colour in a square atlas, and one texture coordinate at that
 * pixel's centre. Three passes over the same map, each its own progress stage, write the vertices
 * (filling the atlas), the texture coordinates and the faces. Between the second and third passes
 * the PNG and MTL files are started through ExportFiles, whose finish decides whether any file is
 * kept.
 */
#include "export/ObjExport.h"

#include <cmath>
#include <vector>

#include "export/ExportFiles.h"
#include "export/PngWriter.h"
#include "export/TextWriter.h"
#include "export/VoxelCube.h"
#include "export/VoxelGrid.h"
#include "export/VoxelProgress.h"

namespace {

// Using the same test in all three passes keeps pixels, vertices, texture coordinates and face
// indices in step.
bool written(const KTRInterface::Voxel& voxel) { return voxel.count >= VoxelGrid::MIN_WRITTEN_POINTS; }

void writeMaterial(ExportFiles& files, const std::string& path, const std::string& textureName) {
    std::ostream* file = files.open(path);
    if (file == nullptr) return;
    *file << "newmtl Textured\nKd 1.000 1.000 1.000\nKa 1.000 1.000 1.000\nKs 0 0 0\nd 1.0\nillum 1\n"
          << "map_Kd " << textureName << "\nmap_Ka " << textureName << "\n";
}

void writeTexture(ExportFiles& files, const std::string& path, const std::vector<unsigned char>& atlas, long long side) {
    // No gathered voxel: no texture.
    if (side == 0) return;
    std::vector<unsigned char> png;
    if (!PngWriter::encodeRgb(atlas, unsigned(side), unsigned(side), png)) {
        // The failure is recorded so that finish answers false and no file of the export is kept.
        files.fail(path + ": the texture could not be encoded");
        return;
    }
    files.write(path, png.data(), png.size());
}

}  // namespace

ObjExport::SideFiles ObjExport::sideFiles(const std::string& objPath) {
    // For example, "out/my scan.v2.obj" gives folder "out/", base "my_scan" and side files
    // "out/my_scan.mtl" and "out/my_scan.png"; a path without a slash gives an empty folder.
    const size_t slash = objPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : objPath.substr(0, slash + 1);
    std::string base = objPath.substr(folder.size());
    base = base.substr(0, base.find('.'));
    for (char& c : base) {
        if (c == ' ') c = '_';
    }
    return SideFiles{base, folder + base + ".mtl", folder + base + ".png"};
}

long long ObjExport::atlasSide(long long count) {
    // The floating-point root may be off by one either way, so the two loops settle on the
    // smallest side with side*side >= count: 10 gives 4, 9 gives 3 and 0 gives 0.
    long long side = static_cast<long long>(std::ceil(std::sqrt(double(count))));
    while (side > 0 && (side - 1) * (side - 1) >= count) --side;
    while (side * side < count) ++side;
    return side;
}

void ObjExport::write(std::ostream& obj, const std::string& objPath, const KTRInterface::VoxelMap& voxels,
                      const VoxelGrid& grid, VoxelProgress& progress, ExportFiles& files) {
    const SideFiles names = sideFiles(objPath);
    const std::string materialName = names.base + ".mtl", textureName = names.base + ".png";
    const long long gathered = static_cast<long long>(voxels.size());
    TextWriter out(obj);

    progress.startStage(gathered);
    out.literal("mtllib ").text(materialName).literal("\n\n");
    const long long side = atlasSide(gathered);
    // The atlas is sized from every gathered voxel, so it has room even though only written voxels
    // take a pixel; the unused pixels stay black.
    std::vector<unsigned char> atlas(size_t(side * side * 3), 0);
    long long pixel = 0;
    for (const auto& entry : voxels) {
        const KTRInterface::Voxel& voxel = entry.second;
        if (written(voxel)) {
            unsigned char* rgb = atlas.data() + 3 * pixel++;
            rgb[0] = static_cast<unsigned char>(voxel.red / voxel.count);
            rgb[1] = static_cast<unsigned char>(voxel.green / voxel.count);
            rgb[2] = static_cast<unsigned char>(voxel.blue / voxel.count);
            const VoxelCube cube(voxel, grid);
            for (int corner = 0; corner < 8; ++corner) {
                const Vec3 p = cube.corner(corner);
                // The cube's z is written as the file's y, and its y as the negated z.
                out.literal("v ").number(p.x).literal(" ").number(p.z).literal(" ").number(-p.y).literal("\n");
            }
        }
        progress.add(1);
    }

    progress.startStage(gathered);
    const double d = 1.0 / double(side);
    // Texture coordinates step through pixel centres row by row from the top. With side 4, d is
    // 0.25 and u runs 0.125 to 0.875; the next step passes 1, so u wraps and v drops from 0.875 to
    // 0.625, matching the pixel order of the first pass.
    double u = d / 2, v = 1 - d / 2;
    for (const auto& entry : voxels) {
        if (written(entry.second)) {
            out.literal("vt ").number(u).literal(" ").number(v).literal("\n");
            u += d;
            if (u > 1) {
                v -= d;
                u = d / 2;
            }
        }
        progress.add(1);
    }

    // A side file is skipped when its path equals the OBJ's own, for example an OBJ named "a.png",
    // so that the OBJ is not written over; mtllib still names the material.
    if (names.texture != objPath) writeTexture(files, names.texture, atlas, side);
    if (names.material != objPath) writeMaterial(files, names.material, textureName);
    out.literal("g defaultobject\nusemtl Textured\n");

    progress.startStage(gathered);
    // OBJ indices start at 1. Each written voxel owns eight vertices starting at base, and one
    // texture coordinate, the texture-th, which all its faces share.
    long long base = 1, texture = 1;
    for (const auto& entry : voxels) {
        if (written(entry.second)) {
            for (const auto& t : VoxelCube::TRIANGLES) {
                out.literal("f ").integer(base + t[0]).literal("/").integer(texture);
                out.literal(" ").integer(base + t[1]).literal("/").integer(texture);
                out.literal(" ").integer(base + t[2]).literal("/").integer(texture).literal("\n");
            }
            base += 8;
            ++texture;
        }
        progress.add(1);
    }
}
