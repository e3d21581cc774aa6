// Every export format read back by a reader we did not write: numpy-stl
// and admesh for STL, pywavefront for OBJ and its material file, pngcheck
// and Pillow for the texture, prismarine-nbt for the schematic.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "support/ExportFixture.h"

namespace {

using Point = KtrFixtureWriter::Point;

const std::string READERS = std::string(KTR_TEST_SOURCE_DIR) + "/export/readers/";

std::string python(const std::string& script, const std::string& arguments) {
    std::string output;
    EXPECT_EQ(runCommand("/usr/bin/python3 -W ignore " + READERS + script + " " + arguments, &output), 0) << output;
    return output;
}

#define REQUIRE_PYTHON(module)                                                                      \
    if (!pythonHas(module)) GTEST_SKIP() << "Debian's python3 module " module " is not installed " \
                                            "(scripts/install-deps installs it)"

// Three written voxels of voxel size 0.5 that share no face, and a cell of
// 10 points that is not written.
std::vector<Point> threeVoxels() {
    std::vector<Point> points;
    const double cells[3][3] = {{0.2, 0.2, 0.2}, {1.2, 0.2, 0.2}, {1.2, 1.2, 1.2}};
    const unsigned char colours[3][3] = {{200, 100, 50}, {10, 20, 30}, {255, 255, 255}};
    for (int i = 0; i < 3; ++i) {
        addRepeated(points,
                    {cells[i][0], cells[i][1], cells[i][2], colours[i][0], colours[i][1], colours[i][2], 9, 0}, 11 + i);
    }
    addRepeated(points, {0.7, 0.7, 0.7, 1, 1, 1, 1, 0}, 10);
    return points;
}

class ExportReadersTest : public ExportTest {};

TEST_F(ExportReadersTest, StlIsClosedWithTwelveFacetsAVoxelAndTheirVolume) {
    REQUIRE_PYTHON("stl");
    open(oneNodeCloud(2, threeVoxels()), "three.ktr");
    const std::string path = exportAs(2, "three.stl", 0.5);
    EXPECT_EQ(python("check_stl.py", path), "36 True 0.375 0\n");
}

// Facets of zero area in our own text, read in double precision.
int zeroAreaFacets(const std::string& stl) {
    std::vector<std::array<double, 3>> corners;
    for (const std::string& line : lines(stl)) {
        std::array<double, 3> p;
        if (std::sscanf(line.c_str(), " vertex %lf %lf %lf", &p[0], &p[1], &p[2]) == 3) corners.push_back(p);
    }
    int zero = 0;
    for (size_t i = 0; i + 2 < corners.size(); i += 3) {
        const auto &a = corners[i], &b = corners[i + 1], &c = corners[i + 2];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        if (n[0] == 0 && n[1] == 0 && n[2] == 0) ++zero;
    }
    return zero;
}

TEST_F(ExportReadersTest, GeoreferencedStlHasNoDegenerateFacets) {
    // Six significant digits print every corner near 4123456.3 as
    // 4.12346e+06. Both readers hold coordinates in single precision
    // (the STL format's own), which parts corners a metre apart there.
    const double box[6] = {654321.2, 4123456.3, 100, 654325.2, 4123460.3, 104};
    std::vector<Point> points = repeated({0.1, 0.1, 0.1, 1, 1, 1, 1, 0}, 11);
    addRepeated(points, {2.1, 1.1, 0.1, 1, 1, 1, 1, 0}, 11);
    open(oneNodeCloud(box, points), "geo.ktr");
    const std::string path = exportAs(2, "geo.stl", 1);
    if (haveProgram("admesh")) {
        std::string report;
        EXPECT_EQ(runCommand("admesh " + path, &report), 0) << report;
        EXPECT_NE(report.find("Number of facets                 :    24                  24"), std::string::npos)
            << report;
        EXPECT_NE(report.find("Degenerate facets     :     0"), std::string::npos) << report;
    } else {
        ADD_FAILURE() << "admesh is not installed (scripts/install-deps installs it)";
    }
    // At 5 cm only double precision keeps the corners apart.
    EXPECT_EQ(zeroAreaFacets(readText(exportAs(2, "geo5cm.stl", 0.05))), 0);
    REQUIRE_PYTHON("stl");
    EXPECT_EQ(python("check_stl.py", path), "24 True 2.0 0\n");
}

TEST_F(ExportReadersTest, ObjMaterialAndTextureReadBack) {
    REQUIRE_PYTHON("pywavefront");
    open(oneNodeCloud(2, threeVoxels()), "three.ktr");
    const std::string path = exportAs(0, "my scan.obj", 0.5);
    // Four gathered voxels: a 2 x 2 atlas; the written ones own pixels 0 to 2.
    EXPECT_EQ(python("check_obj.py", "'" + path + "'"), "24\nTextured my_scan.png 36 T2F_V3F\n");

    std::string check;
    ASSERT_EQ(runCommand("pngcheck " + folder.path("my_scan.png"), &check), 0) << check;
    REQUIRE_PYTHON("PIL");
    EXPECT_EQ(python("check_png.py", folder.path("my_scan.png") + " 0,0 1,0 0,1 1,1"),
              "RGB 2x2 200,100,50 10,20,30 255,255,255 0,0,0\n");
}

TEST_F(ExportReadersTest, SchematicReadsBackThroughPrismarineNbt) {
    const std::string readers = nodeReaders();
    if (readers.empty()) GTEST_SKIP() << "node or prismarine-nbt is missing (scripts/install-deps runs npm ci)";
    open(oneNodeCloud(2, threeVoxels()), "three.ktr");
    const std::string path = exportAs(1, "three.schematic", 0.5);
    std::string json;
    ASSERT_EQ(runCommand("node " + readers + "/read-schematic.js " + path, &json), 0) << json;
    // 4 x 4 x 4 cells. (200, 100, 50) is nearest red clay (hue 20 against
    // 3.5, value 200 against 176); (10, 20, 30) blue clay just ahead of black
    // (distance 0.564 against 0.566); white sandstone.
    std::ostringstream expected;
    auto cell = [](int x, int y, int z) { return (z * 4 + (3 - y)) * 4 + x; };
    std::vector<int> b(64, 0), d(64, 0);
    b[cell(0, 0, 0)] = 159, d[cell(0, 0, 0)] = 14;
    b[cell(2, 0, 0)] = 159, d[cell(2, 0, 0)] = 11;
    b[cell(2, 2, 2)] = 24, d[cell(2, 2, 2)] = 0;
    auto list = [](const std::vector<int>& v) {
        std::string s = "[";
        for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
        return s + "]";
    };
    expected << R"({"name":"Schematic","entries":[["Width","short"],["Height","short"],["Length","short"],)"
             << R"(["Materials","string"],["Blocks","byteArray"],["Data","byteArray"]],)"
             << R"("width":4,"height":4,"length":4,"materials":"Alpha","blocks":)" << list(b)
             << R"(,"data":)" << list(d) << "}";
    EXPECT_EQ(json, expected.str());
}

}  // namespace
