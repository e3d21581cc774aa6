// The OBJ and STL texts: golden files for one voxel, number formatting,
// side-file names, the texture atlas and the empty files.

#include <gtest/gtest.h>

#include <sstream>

#include "support/ExportFixture.h"
#include "export/ExportFiles.h"
#include "export/ObjExport.h"
#include "export/TextWriter.h"
#include "export/VoxelGrid.h"
#include "export/VoxelProgress.h"

namespace {

using Point = KtrFixtureWriter::Point;

// Reads the expected export text kept under the test source tree, so a change to the writers shows
// as a text difference.
std::string golden(const std::string& name) { return readText(std::string(KTR_TEST_SOURCE_DIR) + "/export/golden/" + name); }

// Six significant digits are used only when they print the value exactly; otherwise the shortest
// text that reads back to the same double is used. For example, 1234567 at six digits would be
// 1.23457e+06, which is not exact, so it prints all seven digits, and 1.0 / 3 needs sixteen.
TEST(TextWriterTest, SixDigitsWhenExactOtherwiseTheShortestRoundTrip) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.5, "0.5"},          {-1.5, "-1.5"},         {1e-05, "1e-05"},     {100000, "100000"},
        {1234567, "1234567"},  {-0.0, "-0"},           {0, "0"},             {0.125, "0.125"},
        {1.0 / 3, "0.3333333333333333"},               {654321.2, "654321.2"},
        {4123456.3, "4123456.3"},                      {654321.225, "654321.225"},
    };
    for (const auto& c : cases) EXPECT_EQ(TextWriter::format(c.value), c.text) << c.value;
}

class MeshExportTest : public ExportTest {};

TEST_F(MeshExportTest, OneVoxelMatchesTheGoldenStlAndObj) {
    open(oneNodeCloud(1, repeated({0.5, 0.5, 0.5, 200, 100, 50, 9, 0}, 11)), "one.ktr");
    EXPECT_EQ(readText(exportAs(2, "one.stl")), golden("one_voxel.stl"));
    EXPECT_EQ(readText(exportAs(0, "one.obj")), golden("one_voxel.obj"));
    EXPECT_EQ(readText(folder.path("one.mtl")),
              "newmtl Textured\nKd 1.000 1.000 1.000\nKa 1.000 1.000 1.000\nKs 0 0 0\nd 1.0\nillum 1\n"
              "map_Kd one.png\nmap_Ka one.png\n");
    EXPECT_TRUE(fileExists(folder.path("one.png")));
}

// The 10 points at x = 0.5 form no cube; the 11 at x = 2.5 form one. In the STL that is 2 solid
// lines plus 12 facets of 7 lines each, so stl[3] is the first facet's first vertex. In the OBJ it
// is the cube's 8 corners.
TEST_F(MeshExportTest, TenPointsMakeNoCubeAndElevenDo) {
    std::vector<Point> points = repeated({0.5, 0.5, 0.5, 1, 1, 1, 1, 0}, 10);
    addRepeated(points, {2.5, 0.5, 0.5, 1, 1, 1, 1, 0}, 11);
    open(oneNodeCloud(3, points), "two.ktr");
    const std::vector<std::string> stl = lines(readText(exportAs(2, "two.stl")));
    ASSERT_EQ(stl.size(), 2u + 12 * 7);
    EXPECT_EQ(stl[3], "\t\t\t vertex 1.5 -0.5 -0.5");  // the cube of cell x = 2
    const std::vector<std::string> obj = lines(readText(exportAs(0, "two.obj")));
    EXPECT_EQ(std::count_if(obj.begin(), obj.end(), [](const std::string& l) { return l.rfind("v ", 0) == 0; }), 8);
}

// Cloud 99 is not open, yet every file is still written, including the material file, holding only
// its fixed header text.
TEST_F(MeshExportTest, AnUnknownCloudWritesEmptyFiles) {
    EXPECT_EQ(readText(exportAs(2, "none.stl", 1, 1, false, 99)), "solid \nendsolid \n");
    EXPECT_EQ(readText(exportAs(0, "none.obj", 1, 1, false, 99)),
              "mtllib none.mtl\n\ng defaultobject\nusemtl Textured\n");
    EXPECT_TRUE(fileExists(folder.path("none.mtl")));
}

// Spaces become underscores and everything from the first dot onwards is dropped. A bare file name
// gives side-file paths without a folder.
TEST(ObjExportTest, SideFilesAreNamedAfterTheModel) {
    const ObjExport::SideFiles names = ObjExport::sideFiles("/out/my scan.final.obj");
    EXPECT_EQ(names.base, "my_scan");
    EXPECT_EQ(names.material, "/out/my_scan.mtl");
    EXPECT_EQ(names.texture, "/out/my_scan.png");
    EXPECT_EQ(ObjExport::sideFiles("scan.obj").material, "scan.mtl");
}

// The model itself is named scan.mtl. It must still hold the model text, starting with mtllib and
// vertex lines, rather than the material written over it.
TEST_F(MeshExportTest, ASideFileNeverReplacesTheModel) {
    open(oneNodeCloud(1, repeated({0.5, 0.5, 0.5, 200, 100, 50, 9, 0}, 11)), "one.ktr");
    const std::string model = readText(exportAs(0, "scan.mtl"));
    EXPECT_EQ(model.rfind("mtllib scan.mtl\n\nv ", 0), 0u);
    EXPECT_TRUE(fileExists(folder.path("scan.png")));
}

// The atlas side is sized from all 10 gathered voxels, not the 3 written ones, so it is 4. Pixel k
// sits at u = (k + 0.5) / 4 in the top row, v = 1 - 0.5 / 4 = 0.875. Each cube has 8 vertices and
// 12 faces, so faces[12] is the second written cube's first face: vertices 9 to 16, texture
// coordinate 2.
TEST(ObjExportTest, AtlasPixelsAndTextureCoordinatesFollowTheWrittenVoxels) {
    // Ten gathered voxels, of which the 2nd, 5th and 9th are written: a
    // 4 x 4 atlas, pixels 0, 1 and 2.
    KTRInterface::VoxelMap voxels;
    for (long long i = 0; i < 10; ++i) {
        const long long count = (i == 1 || i == 4 || i == 8) ? 11 : 10;
        voxels[i] = KTRInterface::Voxel{i, 0, 0, 11 * (i + 1), 0, 0, 0, count};
    }
    VoxelGrid grid(1.0);
    ExportFolder folder;
    std::ostringstream obj;
    VoxelProgress progress;
    ExportFiles sideFiles;
    ObjExport::write(obj, folder.path("atlas.obj"), voxels, grid, progress, sideFiles);
    // The progress is shared state, and it is cleared so later tests read a fresh value.
    VoxelProgress::reset();
    std::vector<std::string> vt, faces;
    for (const std::string& line : lines(obj.str())) {
        if (line.rfind("vt ", 0) == 0) vt.push_back(line);
        if (line.rfind("f ", 0) == 0) faces.push_back(line);
    }
    EXPECT_EQ(vt, (std::vector<std::string>{"vt 0.125 0.875", "vt 0.375 0.875", "vt 0.625 0.875"}));
    ASSERT_EQ(faces.size(), 36u);
    EXPECT_EQ(faces[12], "f 9/2 11/2 10/2");
    EXPECT_EQ(ObjExport::atlasSide(10), 4);
    EXPECT_EQ(ObjExport::atlasSide(16), 4);
    EXPECT_EQ(ObjExport::atlasSide(17), 5);
    EXPECT_EQ(ObjExport::atlasSide(0), 0);
}

// Records the progress each time the writer hands text to the stream, and
// whether that text holds only the header and vertex lines.
class ProgressSampler : public std::stringbuf {
public:
    std::vector<std::pair<float, bool>> samples;

protected:
    // Called once for each block of text the writer hands to the stream, so each sample shows the
    // progress at the moment that block is flushed.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::string text(s, size_t(n));
        // Vertex lines hold no 'f'; face lines and "g defaultobject" do.
        const bool verticesOnly = text.find('f') == std::string::npos && text.find("vt") == std::string::npos;
        samples.emplace_back(VoxelProgress::value(), verticesOnly);
        return std::stringbuf::xsputn(s, n);
    }
};

// With 20000 voxels the vertex text fills the writer's buffer several times. That gives at least
// two flushes made up only of vertex lines, and each must fall in [0.25, 0.5].
TEST(ObjExportTest, ProgressLiesInTheSecondQuarterWhileVerticesAreWritten) {
    // Enough vertex text to fill the writer's buffer a few times.
    KTRInterface::VoxelMap voxels;
    for (long long i = 0; i < 20000; ++i) voxels[i] = KTRInterface::Voxel{i, 0, 0, 0, 0, 0, 0, 11};
    ExportFolder folder;
    ProgressSampler sampler;
    std::ostream obj(&sampler);
    VoxelProgress::begin(4);
    VoxelProgress progress;
    ExportFiles sideFiles;
    ObjExport::write(obj, folder.path("progress.obj"), voxels, VoxelGrid(1.0), progress, sideFiles);
    VoxelProgress::reset();
    int vertexSamples = 0;
    for (const auto& sample : sampler.samples) {
        if (!sample.second) continue;
        ++vertexSamples;
        EXPECT_GE(sample.first, 0.25f);
        EXPECT_LE(sample.first, 0.5f);
    }
    EXPECT_GE(vertexSamples, 2);
}

}  // namespace
