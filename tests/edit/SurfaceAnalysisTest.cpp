// Selecting the points near a triangle, the covered share of a surface and
// the distances of the points from it, on a cloud of three horizontal grids
// (step 0.01 over [0, 1) x [0, 1)) at z = 0, 0.004 and 0.006, in metres:
// distances given in millimetres.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FerroxEngine.h"
#include "edit/CollisionScenes.h"
#include "support/SceneCloud.h"
#include "support/SelectionProbe.h"

using namespace collision;

namespace {

const double LAYERS[] = {0.0, 0.004, 0.006};
constexpr double STEP = 0.01;

class SurfaceAnalysisTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        layers = new SceneCloud;
        for (double z : LAYERS) layers->addGrid(0.0, 0.0, 1.0, 1.0, STEP, z);
        ASSERT_TRUE(layers->build("surface.ktr"));
        // The same grids with a hole of [0.3, 0.6) x [0.3, 0.6) in every layer.
        holed = new SceneCloud;
        for (double z : LAYERS)
            for (int i = 0; i < 100; ++i)
                for (int j = 0; j < 100; ++j)
                    if (!(i >= 30 && i < 60 && j >= 30 && j < 60)) holed->add(i * STEP, j * STEP, z);
        ASSERT_TRUE(holed->build("holed.ktr"));
    }
    static void TearDownTestSuite() {
        delete layers;
        delete holed;
    }
    void TearDown() override {
        testing::internal::CaptureStdout();
        reset();
        testing::internal::GetCapturedStdout();
    }

    static SceneCloud* layers;
    static SceneCloud* holed;
};
SceneCloud* SurfaceAnalysisTest::layers = nullptr;
SceneCloud* SurfaceAnalysisTest::holed = nullptr;

// The triangle (0.2, 0.2), (0.8, 0.2), (0.2, 0.8) at height z.
std::vector<double> middleTriangle(double z) { return rightTriangle(0.2, 0.2, z, 0.6); }

// Thickness 5 mm: the points within 5 mm of the plane and at most 5 mm
// beyond every edge, worked out from the edges' own lines.
TEST_F(SurfaceAnalysisTest, TriangleSelectsTheSlabReachingThicknessBeyondTheEdges) {
    const int id = layers->open();
    ASSERT_GE(id, 0);
    const std::vector<double> triangle = middleTriangle(0.0);
    int counts[2] = {7, 9};
    selectPointsByTriangle(triangle.data(), counts, 5.0, 0.0);
    EXPECT_EQ(counts[0], 7) << "no grid step, no count";
    EXPECT_EQ(counts[1], 9);
    const double h = 0.005;
    const auto mismatches = SelectionProbe::mismatches(id, [&](const ProbedPoint& p) {
        const glm::dvec3& w = p.world;
        return std::fabs(w.z) <= h && w.x >= 0.2 - h && w.y >= 0.2 - h && (w.x + w.y - 1.0) / std::sqrt(2.0) <= h;
    });
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " points differ, first at " << mismatches[0].world.x
                                    << ", " << mismatches[0].world.y << ", " << mismatches[0].world.z;
    selectPointsByTriangle(nullptr, counts, 5.0, 10.0);
}

TEST_F(SurfaceAnalysisTest, CoveredShareOfTheTriangles) {
    const int id = layers->open();
    ASSERT_GE(id, 0);
    const std::vector<double> near = middleTriangle(0.0);
    std::vector<double> nearAndFar = near;
    const std::vector<double> far = middleTriangle(5.0);
    nearAndFar.insert(nearAndFar.end(), far.begin(), far.end());

    EXPECT_EQ(testSurface(const_cast<double*>(far.data()), 1, 5.0, 20.0), 0.0) << "no point near: no cell";
    EXPECT_EQ(getSelectedPointsCount(), 0);
    const double full = testSurface(const_cast<double*>(near.data()), 1, 5.0, 20.0);
    EXPECT_GT(full, 0.8);
    EXPECT_LE(full, 1.0);
    EXPECT_EQ(testSurface(nearAndFar.data(), 2, 5.0, 20.0), full) << "a triangle without points adds no cell";
    // A cloud moved by its model matrix is counted in the world, where the
    // triangle lies: moving both together changes nothing.
    const double moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 0, 1};
    setPointCloudPosition(id, moved);
    std::vector<double> movedNear = near;
    for (size_t i = 0; i < movedNear.size(); i += 3) {
        movedNear[i] += 10;
        movedNear[i + 1] += 20;
    }
    EXPECT_NEAR(testSurface(movedNear.data(), 1, 5.0, 20.0), full, 0.01);
    setPointCloudPosition(id, IDENTITY);
    EXPECT_EQ(testSurface(nullptr, 1, 5.0, 20.0), 0.0);
    EXPECT_EQ(testSurface(nearAndFar.data(), 0, 5.0, 20.0), 0.0);

    clearSelectedPoints();
    EXPECT_EQ(testSurface(const_cast<double*>(near.data()), 1, 5.0, 0.0), 0.0) << "cell 0 counts nothing";
    EXPECT_GT(getSelectedPointsCount(), 0) << "but selects";
    // A cell far below the point spacing would need more than 10^8 cells:
    // the points are selected and nothing is counted.
    EXPECT_EQ(testSurface(const_cast<double*>(near.data()), 1, 5.0, 0.00001), 0.0);

    // The hole covers 0.07 of the triangle's 0.18 (a corner of it lies
    // beyond the long edge) and leaves those cells empty.
    testing::internal::CaptureStdout();
    closePointCloud(id);
    testing::internal::GetCapturedStdout();
    ASSERT_GE(holed->open(), 0);
    const double withHole = testSurface(const_cast<double*>(near.data()), 1, 5.0, 20.0);
    EXPECT_NEAR(withHole, full * (1.0 - 0.07 / 0.18), 0.1);
}

struct ErrorCase {
    const char* what;
    std::vector<double> triangles;
    double thickness;
    double expected[4];
};

// Layers at 0, 4 and 6 mm under identical triangles hold equal numbers of
// points, so the means and deviations are exact halves.
TEST_F(SurfaceAnalysisTest, ErrorsOfThePointsNearTheTriangles) {
    ASSERT_GE(layers->open(), 0);
    std::vector<double> both = middleTriangle(0.0);
    const std::vector<double> upper = middleTriangle(0.006);
    both.insert(both.end(), upper.begin(), upper.end());
    const ErrorCase cases[] = {
        {"points on the triangle", middleTriangle(0.0), 3.0, {0, 0, 0, 0}},
        {"two layers 4 mm apart", middleTriangle(0.0), 5.0, {0, 4, 2, 2}},
        {"no point near", middleTriangle(5.0), 5.0, {9999999999.0, 0, 0, 0}},
        // Deviations 2 and 1 from the means 2 and 1 of each triangle: sums
        // carried over from the first triangle would shift the second.
        {"each triangle's own deviation", both, 5.0, {0, 4, 1.5, 1.5}},
    };
    for (const ErrorCase& c : cases) {
        double out[4] = {-1, -1, -1, -1};
        calculateErrors(const_cast<double*>(c.triangles.data()), int(c.triangles.size() / 9), c.thickness, out);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], c.expected[k], 1e-3) << c.what << ", out[" << k << "]";
    }
    double out[4] = {-1, -1, -1, -1};
    calculateErrors(both.data(), 0, 5.0, out);
    EXPECT_EQ(out[0], 9999999999.0);
    EXPECT_EQ(out[3], 0.0);
    calculateErrors(both.data(), 1, 5.0, nullptr);
}

}  // namespace
