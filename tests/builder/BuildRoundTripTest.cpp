/*
 * Builds point clouds through the engine and reads each one back to check that what was fed in is
 * what was stored. Each test makes its points, takes their bounding box with boundsOf and passes
 * both to checkRoundTrip together with BuildSettings. checkRoundTrip builds the file, reopens it
 * as a BuiltCloud and compares the point counts, the node boxes, the cell occupancy and the points
 * themselves. The cases cover version 17 and version 18 output, repeated points, a wide sparse
 * cloud and an announced count far below the real one. A real scan is used when it can be read and
 * is skipped otherwise.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "BuiltCloud.h"
#include "FerroxEngine.h"
#include "support/RealScan.h"
#include "support/SyntheticCloud.h"

namespace fs = std::filesystem;

namespace {

// Attribute bytes given to every hand-made point; matchFedPoints compares them byte for byte in
// version 17.
const unsigned char GREY[5] = {128, 128, 128, 40, 2};

// out holds the minimum x, y, z followed by the maximum x, y, z, both seeded from the first point,
// so pts must not be empty; for example, points (0,0,0) and (10,10,10) give {0,0,0,10,10,10}.
void boundsOf(const FedPoints& pts, double out[6]) {
    for (int a = 0; a < 3; ++a) out[a] = out[a + 3] = pts.xyz[size_t(a)];
    for (size_t i = 0; i < pts.size(); ++i)
        for (int a = 0; a < 3; ++a) {
            out[a] = std::min(out[a], pts.xyz[3 * i + size_t(a)]);
            out[a + 3] = std::max(out[a + 3], pts.xyz[3 * i + size_t(a)]);
        }
}

// The buffers are sized at 3 coordinates and 5 attribute bytes per point, the same layout
// FedPoints::add writes, before generate fills points 0 to n.
FedPoints synthetic(SyntheticCloud::Kind kind, int64_t n, double size, double originX = 0) {
    SyntheticCloud cloud(kind, n, size, 7, originX, 0, 0);
    FedPoints pts;
    pts.xyz.resize(size_t(n) * 3);
    pts.attributes.resize(size_t(n) * 5);
    cloud.generate(0, n, pts.xyz.data(), pts.attributes.data());
    return pts;
}

struct Case {
    const char* name;
    std::function<FedPoints()> points;
    BuildSettings settings;
    bool allAccepted;  // every fed point lies inside the bounds and is taken
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Checks the round trip: counts add up, every node's points lie in its box,
// inner nodes keep one point per cell, and every stored point is a fed one.
void checkRoundTrip(const std::string& path, const FedPoints& pts, const double bounds[6], const BuildSettings& s,
                    bool allAccepted) {
    long long accepted = 0;
    ASSERT_TRUE(BuiltCloud::build(path, bounds, pts, s, &accepted));
    // The build must remove its scratch file, whatever else it leaves behind.
    EXPECT_FALSE(fs::exists(path + ".scratch"));
    if (allAccepted) EXPECT_EQ(accepted, (long long)pts.size());
    BuiltCloud cloud(path);
    ASSERT_TRUE(cloud.opened());
    // Settings type 1 must produce a version 18 file; every other type must produce version 17.
    const bool v18 = s.type == 1;
    EXPECT_EQ(cloud.version(), v18 ? 18 : 17);
    EXPECT_EQ(cloud.headerPointCount(), cloud.sumOfNodeCounts());
    // Progress counter 1 must report the final stored count, the same number the header carries.
    EXPECT_EQ(getKTRProgress(1), cloud.headerPointCount());
    if (!v18) EXPECT_EQ(cloud.headerPointCount(), accepted);  // no filters: nothing is lost
    // No node may hold more than 32767 points.
    for (const ReadNode& n : cloud.nodes) EXPECT_LE(n.xyz.size() / 3, 32767u);
    // The largest extent plus 0.02 matches the root box, which is padded by 0.01 on every side;
    // for example, bounds from 0 to 10 give 10.02.
    double side = std::max({bounds[3] - bounds[0], bounds[4] - bounds[1], bounds[5] - bounds[2]}) + 0.02;
    // Version 17 keeps 0.0001 (read back in single precision over the node's
    // side); version 18 keeps the lower corner of the point's cell.
    double tolerance = v18 ? 1.5 * s.cell + 1e-6 : 0.00016 + 3e-7 * side;
    // Version 18 boxes must hold their points exactly, while version 17 allows single-precision
    // error that scales with the side; a side of 10.02 allows about 3e-6.
    EXPECT_TRUE(cloud.pointsInsideBoxes(v18 ? 1e-9 : 3e-7 * side));
    // Two points count as sharing a cell only when neither lies within this decode error of a cell
    // face.
    EXPECT_TRUE(cloud.onePointPerCell(v18 ? 2 * s.cell : 0.0003));
    // For example, a version 18 cell of 0.01 allows 0.015000001, and a version 17 side of 10.02
    // allows about 0.000163.
    size_t matched = cloud.matchFedPoints(pts, tolerance, v18);
    // Each stored point must match a distinct fed point, so no point is invented and none is
    // counted twice.
    EXPECT_EQ((long long)matched, cloud.headerPointCount());
}

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, EveryFedPointIsFoundWhereItWasPut) {
    const Case& c = GetParam();
    FedPoints pts = c.points();
    double bounds[6];
    boundsOf(pts, bounds);
    checkRoundTrip(BuiltCloud::tempPath(std::string(c.name) + ".ktr"), pts, bounds, c.settings, c.allAccepted);
}

// Default settings produce version 17 with no filters.
BuildSettings v17() { return BuildSettings(); }
BuildSettings v18(double cell) {
    BuildSettings s;
    s.type = 1;
    s.cell = cell;
    return s;
}
// Announces n points up front; the more_than_announced case announces 10 and then feeds 60000.
BuildSettings announced(long long n) {
    BuildSettings s;
    s.announced = n;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, RoundTrip,
    ::testing::Values(
        Case{"three_points",
             [] {
                 FedPoints p;
                 p.add(0, 0, 0, GREY), p.add(10, 10, 10, GREY), p.add(3.21, 4.5678, 9.0001, GREY);
                 return p;
             },
             v17(), true},
        Case{"identical_points",
             [] {
                 FedPoints p;
                 // These are 20000 copies of one point; a leaf keeps only its capacity of them, so
                 // not every point is accepted.
                 for (int i = 0; i < 20000; ++i) p.add(5.5, 6.25, 7.125, GREY);
                 return p;
             },
             v17(), false},
        Case{"wide_sparse_v18", [] { return synthetic(SyntheticCloud::Kind::Terrain, 1000, 2000.0); }, v18(0.01),
             true},
        Case{"more_than_announced", [] { return synthetic(SyntheticCloud::Kind::Buildings, 60000, 300.0); },
             announced(10), true},
        Case{"buildings_v18", [] { return synthetic(SyntheticCloud::Kind::Buildings, 60000, 150.0); },
             v18(0.001), true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class RealScan : public ::testing::TestWithParam<int> {};

TEST_P(RealScan, RoundTripsInBothVersions) {
    FedPoints pts;
    // The test is skipped, with the reason given, when the scan cannot be read.
    if (!::RealScan::read(pts.xyz, pts.attributes)) GTEST_SKIP() << ::RealScan::skipReason();
    double bounds[6];
    boundsOf(pts, bounds);
    // Parameter 1 builds version 18 with a 0.01 cell; parameter 0 builds version 17.
    BuildSettings s = GetParam() == 1 ? v18(0.01) : v17();
    checkRoundTrip(BuiltCloud::tempPath("autzen" + std::to_string(GetParam()) + ".ktr"), pts, bounds, s, true);
}

INSTANTIATE_TEST_SUITE_P(Versions, RealScan, ::testing::Values(0, 1));

TEST(RoundTripLimits, ADenseVolumeFillsNodesToTheCapWithoutLosingPoints) {
    // 300000 points in a 10-unit volume are dense enough that at least one node reaches the
    // 32767-point cap.
    FedPoints pts = synthetic(SyntheticCloud::Kind::DenseVolume, 300000, 10.0);
    double bounds[6];
    boundsOf(pts, bounds);
    std::string path = BuiltCloud::tempPath("cap.ktr");
    checkRoundTrip(path, pts, bounds, v17(), true);
    BuiltCloud cloud(path);
    size_t largest = 0;
    for (const ReadNode& n : cloud.nodes) largest = std::max(largest, n.xyz.size() / 3);
    EXPECT_EQ(largest, 32767u);  // the cap was reached, and nothing was lost beyond it
}

}  // namespace
