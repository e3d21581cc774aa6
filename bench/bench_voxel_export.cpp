// Voxel export speed, each figure the median of several runs:
//  1. gathering a built cloud (10 million points of synthetic terrain over
//     a 40 m square by default, dense enough that most 5 cm voxels hold 11
//     points) into 5 cm voxels with getVoxelData on all cores, against a
//     single-threaded loop that reads every node, decodes it and adds each
//     point to an ordered map;
//  2. writing the gathered voxels as STL and as OBJ, against plain stdio
//     loops that format the same lines (the same number texts) one by one;
//  3. a 256^3 schematic of one million voxels, against one write of the
//     same bytes.
// Usage: bench_voxel_export [million points] [runs]   (default 10 3)

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "export/ExportFiles.h"
#include "export/ObjExport.h"
#include "export/SchematicExport.h"
#include "export/StlExport.h"
#include "export/TextWriter.h"
#include "export/VoxelCube.h"
#include "export/VoxelGrid.h"
#include "export/VoxelProgress.h"
#include "format/KTRNodeParser.h"
#include "support/BenchFixtures.h"
#include "support/SyntheticCloud.h"
#include "tree/KTR.h"
#include "tree/KTRNode.h"
#include "tree/PointClouds.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the path of the built cloud, or an empty string when createKTR fails.
std::string buildCloud(const fs::path& dir, long long points) {
    SyntheticCloud cloud(SyntheticCloud::Kind::Terrain, points, 40.0, 5);
    const std::string path = (dir / "terrain.ktr").string();
    const std::wstring wide(path.begin(), path.end());
    // points is the expected point count for the new cloud, matching the number the synthetic
    // cloud feeds.
    if (!createKTR(wide.c_str(), cloud.bounds(), points, 0, 0.0f)) return "";
    cloud.feed(4, [](const double* xyz, const char* attributes, int n) { addPoints(xyz, attributes, n); });
    indexKTR(0.0, 0.0001, 0.0, 1.0);
    // Polls every 20 ms until getKTRProgress(2) reports 0 and the scratch file beside the output
    // is gone; both must hold before the cloud is loaded.
    while (getKTRProgress(2) != 0 || fs::exists(path + ".scratch"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return path;
}

// The plain way: one thread, every node read and decoded in turn, every
// point added to the map on its own.
KTRInterface::VoxelMap decodeAndInsert(KTR& ktr, const VoxelGrid& grid) {
    KTRInterface::VoxelMap voxels;
    const long long nx = grid.cells[0], ny = grid.cells[1], nz = grid.cells[2];
    // Cell index on one axis, clamped to 0..n−1: with minimum 0 and voxelSize 0.05, p = 0.123
    // gives c = 2.46 and index 2, a negative p gives 0 and a p past the last cell gives n − 1.
    auto index = [&](double p, int axis, long long n) {
        const double c = (p - grid.minimum[axis]) / grid.voxelSize;
        return c <= 0 ? 0LL : std::min(n - 1, static_cast<long long>(c));
    };
    std::vector<unsigned char> stored;
    for (KTRInterface* base : ktr.getNodeList()) {
        auto* node = static_cast<KTRNode*>(base);
        int count;
        {
            // The node's mutex is held only while its count is read and its stored bytes are
            // copied; decoding happens after it is released. A node with no points or a failed
            // read is skipped.
            std::lock_guard<std::mutex> lock(node->nodeMutex);
            count = node->getPointCount();
            if (count == 0 || !node->readStoredPointData(stored)) continue;
        }
        // Decoded coordinates are relative to the node's box, so its minimum corner is added back
        // below.
        const double* box = node->getBoundingBox();
        KTRNodeParser parser(stored.data(), stored.size(), node->getFilter(), node->getBytesPerVertex(),
                             node->getVersion());
        parser.decode(count, true, [&](int, double x, double y, double z, const unsigned char* a) {
            const long long cx = index(box[0] + x, 0, nx), cy = index(box[1] + y, 1, ny),
                            cz = index(box[2] + z, 2, nz);
            // The map key is (cz × ny + cy) × nx + cx: with nx = ny = 800, cell (2, 3, 1) gets
            // (800 + 3) × 800 + 2 = 642,402.
            KTRInterface::Voxel& v = voxels[(cz * ny + cy) * nx + cx];
            // The first point of a cell sets its indices and zeroes its sums; each point then adds
            // its four attribute bytes and one to the count.
            if (v.count == 0) v = KTRInterface::Voxel{cx, cy, cz, 0, 0, 0, 0, 0};
            v.red += a[0];
            v.green += a[1];
            v.blue += a[2];
            v.intensity += a[3];
            ++v.count;
        });
    }
    return voxels;
}

// The same STL text, a line at a time through stdio.
void plainStl(const std::string& path, const KTRInterface::VoxelMap& voxels, const VoxelGrid& grid) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    char a[32], b[32], c[32];
    // Formats through TextWriter::format, which gives back the end of the text, and ends the text
    // there, so the loop prints the same number texts as the writer.
    auto f = [](char* out, double v) { *TextWriter::format(out, v) = 0; return out; };
    std::fprintf(file, "solid \n");
    for (const auto& entry : voxels) {
        // Cells with fewer than MIN_WRITTEN_POINTS points are skipped, as counted in main.
        if (entry.second.count < VoxelGrid::MIN_WRITTEN_POINTS) continue;
        const VoxelCube cube(entry.second, grid);
        for (const auto& t : VoxelCube::TRIANGLES) {
            const Triangle tri(cube.corner(t[0]), cube.corner(t[1]), cube.corner(t[2]));
            // Three separate buffers, since all three texts must be alive for the same fprintf
            // call.
            std::fprintf(file, "\tfacet normal %s %s %s\n\t\touter loop\n", f(a, tri.n.x), f(b, tri.n.y), f(c, tri.n.z));
            for (const Vec3& p : {tri.a, tri.b, tri.c})
                std::fprintf(file, "\t\t\t vertex %s %s %s\n", f(a, p.x), f(b, p.y), f(c, p.z));
            std::fprintf(file, "\t\tendloop\n\tendfacet\n");
        }
    }
    std::fprintf(file, "endsolid \n");
    std::fclose(file);
}

// The same OBJ lines (vertices, texture coordinates, faces) through stdio.
void plainObj(const std::string& path, const KTRInterface::VoxelMap& voxels, const VoxelGrid& grid) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    char a[32], b[32], c[32];
    auto f = [](char* out, double v) { *TextWriter::format(out, v) = 0; return out; };
    // The atlas side comes from the count of all cells in the map, including those below
    // MIN_WRITTEN_POINTS.
    const long long side = ObjExport::atlasSide(static_cast<long long>(voxels.size()));
    std::fprintf(file, "mtllib plain.mtl\n\n");
    for (const auto& entry : voxels) {
        if (entry.second.count < VoxelGrid::MIN_WRITTEN_POINTS) continue;
        const VoxelCube cube(entry.second, grid);
        for (int i = 0; i < 8; ++i) {
            const Vec3 p = cube.corner(i);
            // Vertices are printed as (x, z, −y).
            std::fprintf(file, "v %s %s %s\n", f(a, p.x), f(b, p.z), f(c, -p.y));
        }
    }
    // Texture coordinates are cell centres of a side × side atlas, row by row from the top left:
    // with side 4, d = 0.25 and u takes 0.125, 0.375, 0.625, 0.875; the next step reaches 1.125,
    // so v drops from 0.875 to 0.625 and u goes back to 0.125.
    const double d = 1.0 / double(side);
    double u = d / 2, v = 1 - d / 2;
    for (const auto& entry : voxels) {
        if (entry.second.count < VoxelGrid::MIN_WRITTEN_POINTS) continue;
        std::fprintf(file, "vt %s %s\n", f(a, u), f(b, v));
        u += d;
        if (u > 1) v -= d, u = d / 2;
    }
    std::fprintf(file, "g defaultobject\nusemtl Textured\n");
    // OBJ indices start at 1; each written cube adds 8 vertices and one texture coordinate, which
    // all of its faces share.
    long long base = 1, t = 1;
    for (const auto& entry : voxels) {
        if (entry.second.count < VoxelGrid::MIN_WRITTEN_POINTS) continue;
        for (const auto& tri : VoxelCube::TRIANGLES)
            std::fprintf(file, "f %lld/%lld %lld/%lld %lld/%lld\n", base + tri[0], t, base + tri[1], t, base + tri[2], t);
        base += 8;
        ++t;
    }
    std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
    const ProgramArguments args(argc, argv, "[millions of points] [runs]");
    args.atMost(2);
    // Points are given in millions, 1 to 100,000, default 10.
    const long long points = args.integer(0, 10, 1, 100000) * 1000000LL;
    const int runs = static_cast<int>(args.integer(1, 3, 1, 1000000));
    char pattern[] = "/tmp/bench_voxel.XXXXXX";
    // mkdtemp replaces the Xs of pattern in place with a new folder's name.
    const fs::path dir = mkdtemp(pattern);
    std::printf("building %lld points of terrain...\n", points);
    std::fflush(stdout);
    const std::string path = buildCloud(dir, points);
    const std::wstring wide(path.begin(), path.end());
    std::printf("cloud built; %d hardware threads; medians of %d runs (the machine is shared)\n", MAX_CORES, runs);
    std::fflush(stdout);
    const int id = loadPointCloudFile(wide.c_str());
    if (id < 0) return 1;
    std::shared_ptr<KTR> ktr = findPointCloud(id)->getKTR();
    // Cells of 0.05 m over the cloud's bounding box.
    const VoxelGrid grid(ktr->getBoundingBox(), 0.05, 1.0);
    KTR& tree = *ktr;

    // 1. Gathering.
    std::vector<double> parallel, single;
    KTRInterface::VoxelMap voxels, plain;
    std::atomic<int> progress{0};
    for (int run = 0; run < runs; ++run) {
        // Cleared before each run, so every run gathers into an empty map; plain is cleared in the
        // same way.
        voxels.clear();
        parallel.push_back(BenchFixtures::secondsOf([&] {
            tree.getRootNode()->getVoxelData(&voxels, grid.voxelSize, 1.0, grid.cells[0], grid.cells[1],
                                             grid.cells[2], grid.minimum[0], grid.minimum[1], grid.minimum[2],
                                             &progress);
        }));
        plain.clear();
        single.push_back(BenchFixtures::secondsOf([&] { plain = decodeAndInsert(tree, grid); }));
    }
    long long written = 0;
    // Adds one for each cell with at least MIN_WRITTEN_POINTS points.
    for (const auto& entry : voxels) written += entry.second.count >= VoxelGrid::MIN_WRITTEN_POINTS;
    // The check compares only the two maps' cell counts.
    std::printf("gathering %lld points into %zu voxels (%lld written) at 5 cm: getVoxelData %.3f s, "
                "single-threaded decode-and-insert %.3f s, ratio %.2f (%s)\n",
                points, voxels.size(), written, BenchFixtures::median(parallel), BenchFixtures::median(single),
                BenchFixtures::median(parallel) / BenchFixtures::median(single),
                voxels.size() == plain.size() ? "same cells" : "CELLS DIFFER");

    // 2. STL and OBJ writing.
    std::vector<double> stl, stlPlain, obj, objPlain;
    for (int run = 0; run < runs; ++run) {
        VoxelProgress progressStages;
        stl.push_back(BenchFixtures::secondsOf([&] {
            ExportFiles files;
            // Each run opens the output through a fresh ExportFiles and finishes it inside the
            // timed span.
            StlExport::write(*files.open((dir / "out.stl").string()), voxels, grid, progressStages);
            files.finish();
        }));
        stlPlain.push_back(BenchFixtures::secondsOf([&] { plainStl((dir / "plain.stl").string(), voxels, grid); }));
        obj.push_back(BenchFixtures::secondsOf([&] {
            ExportFiles files;
            ObjExport::write(*files.open((dir / "out.obj").string()), (dir / "out.obj").string(), voxels, grid,
                             progressStages, files);
            files.finish();
        }));
        objPlain.push_back(BenchFixtures::secondsOf([&] { plainObj((dir / "plain.obj").string(), voxels, grid); }));
    }
    VoxelProgress::reset();
    // The sizes are those of the files the last run wrote.
    const double stlMb = double(fs::file_size(dir / "out.stl")) / 1e6, objMb = double(fs::file_size(dir / "out.obj")) / 1e6;
    std::printf("STL, %.0f MB: writer %.3f s, plain loop %.3f s, writer speed %.2fx the loop's\n", stlMb, BenchFixtures::median(stl),
                BenchFixtures::median(stlPlain), BenchFixtures::median(stlPlain) / BenchFixtures::median(stl));
    std::printf("OBJ, %.0f MB (with its PNG): writer %.3f s, plain loop %.3f s, writer speed %.2fx the loop's\n",
                objMb, BenchFixtures::median(obj), BenchFixtures::median(objPlain), BenchFixtures::median(objPlain) / BenchFixtures::median(obj));

    // 3. A 256^3 schematic of one million voxels.
    const double cube[6] = {0, 0, 0, 256, 256, 256};
    const VoxelGrid schematicGrid(cube, 1.0, 1.0);
    // Made as gathering makes its maps: cells inserted in key order.
    std::mt19937_64 rng(7);
    std::vector<long long> keys;
    while (keys.size() < 1100000) keys.push_back(static_cast<long long>(rng() % (256 * 256 * 256)));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Shuffled so the million kept are a random choice of the distinct keys, then sorted again so
    // that emplace_hint at the end inserts each cell in key order.
    std::shuffle(keys.begin(), keys.end(), rng);
    keys.resize(1000000);
    std::sort(keys.begin(), keys.end());
    KTRInterface::VoxelMap million;
    for (long long key : keys) {
        const unsigned c = unsigned(rng());
        // x, y and z come back out of the key: 65,793 = 65,536 + 256 + 1 gives cell (1, 1, 1).
        // Each sum is 11 times a random byte with a count of 11, so each mean colour is that byte.
        million.emplace_hint(million.end(), key,
                             KTRInterface::Voxel{key % 256, key / 256 % 256, key / 65536, 11LL * (c & 255),
                                                 11LL * ((c >> 8) & 255), 11LL * ((c >> 16) & 255), 11LL * (c >> 24), 11});
    }
    std::vector<double> schematic, bytes;
    std::string image;
    for (int run = 0; run < runs; ++run) {
        VoxelProgress progressStages;
        schematic.push_back(BenchFixtures::secondsOf([&] {
            std::ofstream out(dir / "out.schematic", std::ios::binary);
            SchematicExport::write(out, million, schematicGrid, false, progressStages);
        }));
        // The writer's output is read only once, after the first run, and every plain run writes
        // those same bytes.
        if (image.empty()) {
            std::ifstream in(dir / "out.schematic", std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            image = text.str();
        }
        bytes.push_back(BenchFixtures::secondsOf([&] {
            std::ofstream out(dir / "plain.schematic", std::ios::binary);
            out.write(image.data(), std::streamsize(image.size()));
        }));
    }
    VoxelProgress::reset();
    std::printf("schematic 256^3, 1 M voxels, %.1f MB: writer %.3f s, plain write %.3f s, ratio %.2f\n",
                double(image.size()) / 1e6, BenchFixtures::median(schematic), BenchFixtures::median(bytes), BenchFixtures::median(schematic) / BenchFixtures::median(bytes));

    // Releases this program's reference to the tree before the cloud is closed.
    ktr.reset();
    closePointCloud(id);
    // Removes the temporary folder with the cloud and every output in it.
    fs::remove_all(dir);
    return 0;
}
