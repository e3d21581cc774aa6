// Collision tests against a cloud built by the engine's builder from a scene
// whose points are all known: four horizontal layers of a grid, opened once
// for the mesh tests and twice, moved apart, for the cloud tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "FerroxEngine.h"
#include "edit/CollisionScenes.h"
#include "support/KtrFixtureWriter.h"
#include "support/SceneCloud.h"
#include "support/TempFile.h"

using namespace collision;

namespace {

// Layers of the mesh scene: z in cloud coordinates, each a grid of step
// 0.01 over [0.5, 1.5) x [0.5, 1.5).
const double LAYERS[] = {0.0, 0.005, 0.008, 0.012};
constexpr double GRID = 0.01;
// Every grid point comes four times, moved by (0.0003 k, 0.0002 k) for k = 0
// to 3: the builder keeps one point of a cell in the inner nodes and sends
// the rest down, so the leaves, the nodes that the mesh test samples, hold
// most of the points.
constexpr int COPIES = 4;

void quietly(void (*call)()) {
    testing::internal::CaptureStdout();
    call();
    testing::internal::GetCapturedStdout();
}

std::vector<double> translation(double x, double y, double z) {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

class CollisionTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        layers = new SceneCloud;
        for (double z : LAYERS)
            for (int k = 0; k < COPIES; ++k) layers->addGrid(0.5 + 0.0003 * k, 0.5 + 0.0002 * k, 1.5, 1.5, GRID, z);
        ASSERT_TRUE(layers->build("layers.ktr"));
    }
    static void TearDownTestSuite() { delete layers; }
    void TearDown() override { quietly(reset); }

    // The index of the layer nearest to a world height.
    static int layerAt(double z, double scale) {
        int best = 0;
        for (int i = 1; i < 4; ++i)
            if (std::fabs(z / scale - LAYERS[i]) < std::fabs(z / scale - LAYERS[best])) best = i;
        return best;
    }

    // The layer indices that the hits lie in.
    static std::set<int> layersHit(const std::vector<Hit>& hits, double scale) {
        std::set<int> found;
        for (const Hit& h : hits) found.insert(layerAt(h[2], scale));
        return found;
    }

    // The first corner (x, y), from (start, start) in steps of a scaled grid
    // cell, of a right triangle with legs `leg` inside the scaled grid whose
    // footprint covers a sampled point of every layer; false if none does.
    // Which points land in the sampled nodes follows the builder's shuffle,
    // whose generator every build of the process draws from in the order
    // its compile jobs happen to run: at one fixed place a small triangle
    // covers no sample of some layer in about one build in a hundred, and
    // would then miss a layer it reaches, or pass for stopping short of
    // one, only because no sample lies there.
    static bool coveringCorner(int id, double scale, double leg, double start, double& x, double& y) {
        const std::vector<glm::dvec3> samples = meshSamples(id);
        const double step = GRID * scale;
        for (int i = 0; start + i * step + leg < 1.5 * scale; ++i)
            for (int j = 0; start + j * step + leg < 1.5 * scale; ++j) {
                x = start + i * step;
                y = start + j * step;
                std::set<int> covered;
                for (const glm::dvec3& p : samples)
                    if (p.x >= x && p.y >= y && (p.x - x) + (p.y - y) <= leg) covered.insert(layerAt(p.z, scale));
                if (covered.size() == 4) return true;
            }
        return false;
    }

    static SceneCloud* layers;
};
SceneCloud* CollisionTest::layers = nullptr;

// The prism reaches min(0.01 s, 0.1 s d) either side of the triangle: a big
// triangle takes the first term, a small one (d = 0.0745) the second. The
// triangles lie below the layers at the heights given, in world units.
TEST_F(CollisionTest, PrismThicknessFollowsScaleAndTriangleSize) {
    struct Case {
        const char* what;
        double scale;
        double leg;  // the triangle's legs; 0.1 gives d = 0.0745
        double z;    // world height of the triangle
        std::set<int> layers;
    };
    const Case cases[] = {
        {"big, scale 1: h 0.01", 1, 0.98, 0.0, {0, 1, 2}},
        {"big, scale 1, 0.015 below", 1, 0.98, -0.015, {}},
        {"big, scale 2: h 0.02 reaches 0.015 below", 2, 1.96, -0.015, {0}},
        {"small, scale 1: h 0.00745", 1, 0.1, 0.0, {0, 1}},
        {"small, scale 2: h 0.0149 reaches 0.012 below", 2, 0.1, -0.012, {0}},
        {"small, scale 2: h 0.0149 stops short of 0.017", 2, 0.1, -0.017, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int id = layers->open();
        ASSERT_GE(id, 0);
        setScale(id, c.scale);
        // Inside the scaled grid, vertices off the grid lines, over samples
        // of every layer: of those it must reach and of those it must not.
        const double start = 0.5 * c.scale + 0.0013 + (c.leg < 0.5 ? 0.5 * c.scale : 0.0);
        double x = 0, y = 0;
        ASSERT_TRUE(coveringCorner(id, c.scale, c.leg, start, x, y));
        const std::vector<double> triangle = rightTriangle(x, y, c.z, c.leg);
        const std::vector<Hit> hits = meshCollision(id, triangle);
        EXPECT_EQ(layersHit(hits, c.scale), c.layers);
        EXPECT_TRUE(sameHits(hits, expectedMeshHits(id, triangle, c.scale)));
        quietly([] { reset(); });
    }
}

TEST_F(CollisionTest, MeshHitsAreTheSampledPointsInsideEveryPrism) {
    const int id = layers->open();
    ASSERT_GE(id, 0);
    const std::vector<double> first = rightTriangle(0.6013, 0.6013, 0.0, 0.5);
    const std::vector<double> collinear = {0.7, 0.7, 0, 0.9, 0.9, 0, 1.1, 1.1, 0};
    const std::vector<double> overlapping = rightTriangle(0.8013, 0.8013, 0.0, 0.5);
    auto join = [](std::initializer_list<std::vector<double>> parts) {
        std::vector<double> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<Hit> once = meshCollision(id, first);
    ASSERT_FALSE(once.empty());
    EXPECT_TRUE(sameHits(once, expectedMeshHits(id, first, 1.0)));

    // A collinear triangle is skipped and the others are still tested.
    EXPECT_TRUE(sameHits(meshCollision(id, join({collinear, first})), once));

    // The same triangle twice: every point is a hit twice.
    std::vector<Hit> twice;
    for (const Hit& h : once) twice.insert(twice.end(), {h, h});
    EXPECT_TRUE(sameHits(meshCollision(id, join({first, first})), twice));

    // Two overlapping triangles count the points of the overlap twice.
    const std::vector<double> both = join({first, overlapping});
    const std::vector<Hit> overlap = meshCollision(id, both);
    EXPECT_GT(overlap.size(), once.size());
    EXPECT_TRUE(sameHits(overlap, expectedMeshHits(id, both, 1.0)));

    // The mesh matrix takes the triangles to the world: the same triangle
    // given one unit lower and lifted by the matrix gives the same hits.
    const std::vector<double> lower = rightTriangle(0.6013, 0.6013, -1.0, 0.5);
    EXPECT_TRUE(sameHits(meshCollision(id, lower, translation(0, 0, 1).data()), once));
}

// The same scene twice, A at x + 5 and B further along x: the hits are
// points of the first cloud, in its world coordinates, where it meets the
// second.
TEST_F(CollisionTest, CloudHitsArePointsOfTheFirstCloudWhereTheCloudsMeet) {
    const int a = layers->open();
    const int b = layers->open();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    struct Case {
        const char* what;
        double offsetB;  // B's x translation; A's is 5
        int first, second;
        double lowest, highest;  // the hits' world x range; empty for no hits
    };
    const Case cases[] = {
        {"A against B, overlapping by 0.1", 5.9, a, b, 6.39, 6.5},
        {"B against A, overlapping by 0.1", 5.9, b, a, 6.3999, 6.51},
        {"B 0.1 past A", 6.1, a, b, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setPointCloudPosition(a, translation(5, 0, 0).data());
        setPointCloudPosition(b, translation(c.offsetB, 0, 0).data());
        const std::vector<Hit> hits = cloudCollision(c.first, c.second);
        if (c.lowest > c.highest) {
            EXPECT_TRUE(hits.empty());
            continue;
        }
        ASSERT_FALSE(hits.empty());
        const double origin = c.first == a ? 5.0 : c.offsetB;
        for (const Hit& h : hits) {
            EXPECT_GE(h[0], c.lowest);
            EXPECT_LE(h[0], c.highest);
            // A grid point or one of its copies, on one of the layers.
            for (double v : {h[0] - origin - 0.5, h[1] - 0.5})
                EXPECT_NEAR(v, std::round(v / GRID) * GRID, 0.001);
            EXPECT_TRUE(std::any_of(std::begin(LAYERS), std::end(LAYERS),
                                    [&](double z) { return std::fabs(h[2] - z) < 1e-4; }));
        }
    }
}

TEST_F(CollisionTest, MaxPointsBoundsWhatIsWritten) {
    const int a = layers->open();
    const int b = layers->open();
    const int layer = layers->open();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(layer, 0);
    const std::vector<double> triangle = rightTriangle(0.6013, 0.6013, 0.0, 0.5);
    // More hits than 10 are there to be found.
    ASSERT_GT(cloudCollision(a, b).size(), 10u);
    ASSERT_GT(meshCollision(layer, triangle).size(), 10u);

    std::vector<double> out(40, -7.0);
    EXPECT_EQ(doPointCloudCollision(a, b, 10, out.data()), 10);
    EXPECT_TRUE(std::all_of(out.begin() + 30, out.end(), [](double v) { return v == -7.0; }));
    std::fill(out.begin(), out.end(), -7.0);
    EXPECT_EQ(doMeshCollision(layer, 10, out.data(), triangle.data(), 1, IDENTITY), 10);
    EXPECT_TRUE(std::all_of(out.begin() + 30, out.end(), [](double v) { return v == -7.0; }));
}

TEST_F(CollisionTest, CallsThatFindNothingReturnZero) {
    const int a = layers->open();
    const int b = layers->open();
    const int layer = layers->open();
    ASSERT_GE(b, 0);
    const std::vector<double> triangle = rightTriangle(0.6013, 0.6013, 0.0, 0.5);
    const std::vector<double> collinear = {0.7, 0.7, 0, 0.9, 0.9, 0, 1.1, 1.1, 0};
    std::vector<double> out(300, -7.0);
    double* o = out.data();
    const double* t = triangle.data();
    struct Case {
        const char* what;
        long long result;
    };
    const Case cloudCases[] = {
        {"same id", doPointCloudCollision(a, a, 100, o)},
        {"unknown id", doPointCloudCollision(a, 9, 100, o)},
        {"maxPoints 0", doPointCloudCollision(a, b, 0, o)},
        {"null out", doPointCloudCollision(a, b, 100, nullptr)},
        {"mesh: unknown id", doMeshCollision(9, 100, o, t, 1, IDENTITY)},
        {"mesh: maxPoints 0", doMeshCollision(layer, 0, o, t, 1, IDENTITY)},
        {"mesh: no triangles", doMeshCollision(layer, 100, o, t, 0, IDENTITY)},
        {"mesh: only a collinear triangle", doMeshCollision(layer, 100, o, collinear.data(), 1, IDENTITY)},
        {"mesh: null out", doMeshCollision(layer, 100, nullptr, t, 1, IDENTITY)},
        {"mesh: null triangles", doMeshCollision(layer, 100, o, nullptr, 1, IDENTITY)},
        {"mesh: null matrix", doMeshCollision(layer, 100, o, t, 1, nullptr)},
    };
    for (const Case& c : cloudCases) EXPECT_EQ(c.result, 0) << c.what;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == -7.0; }));

    // Disabled clouds take no part on either side.
    ASSERT_GT(doPointCloudCollision(a, b, 100, o), 0);
    ASSERT_GT(doMeshCollision(layer, 100, o, t, 1, IDENTITY), 0);
    setEnabled(b, false);
    setEnabled(layer, false);
    EXPECT_EQ(doPointCloudCollision(a, b, 100, o), 0);
    EXPECT_EQ(doPointCloudCollision(b, a, 100, o), 0);
    EXPECT_EQ(doMeshCollision(layer, 100, o, t, 1, IDENTITY), 0);
}

// A node whose stored points cannot be decoded is no source of hits: no
// buffer of zeros read as points at the node's corner.
TEST_F(CollisionTest, UnreadableNodeGivesNoHits) {
    KtrFixtureWriter writer(18);
    const double box[6] = {0, 0, 0, 1, 1, 1};
    std::memcpy(writer.header().bounds, box, sizeof box);
    writer.addNode(KtrFixtureWriter::SPLIT_X, {});
    // Three points promised; a point stream whose first number never ends.
    writer.node(0).pointCount = 3;
    writer.node(0).originalPointCount = 3;
    writer.node(0).rawData = std::vector<uint8_t>(16, 0x80);
    TempFile file("broken.ktr", writer.bytes());
    testing::internal::CaptureStdout();
    const int broken = loadPointCloudFile(file.widePath().c_str());
    const int other = loadPointCloudFile(file.widePath().c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_GE(broken, 0);
    ASSERT_GE(other, 0);
    // A triangle around the node's box minimum, where zeros would land.
    const std::vector<double> corner = rightTriangle(-0.1, -0.1, 0.0, 0.5);
    std::vector<double> out(30);
    EXPECT_EQ(doMeshCollision(broken, 10, out.data(), corner.data(), 1, IDENTITY), 0);
    EXPECT_EQ(doPointCloudCollision(broken, other, 10, out.data()), 0);
}

}  // namespace
