// The prism around one triangle, in both windings, with and without the
// margin beyond its edges, through a mesh matrix.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "edit/TrianglePrism.h"

namespace {

// The triangle (0,0,0), (3,0,0), (0,3,0) at height 2 after the matrix, which
// lifts z by 2; centroid (1, 1, 2).
const double CCW[9] = {0, 0, 0, 3, 0, 0, 0, 3, 0};
const double CW[9] = {0, 0, 0, 0, 3, 0, 3, 0, 0};

glm::dmat4 lift() {
    glm::dmat4 m(1.0);
    m[3][2] = 2.0;
    return m;
}

TEST(TrianglePrismTest, EnclosesTheSlabOverTheTriangleInEitherWinding) {
    struct Probe {
        const char* what;
        glm::dvec3 p;
        bool inside;          // without a margin
        bool insideMargin;    // with a margin of 0.2 beyond the edges
    };
    const Probe probes[] = {
        {"centroid", {1, 1, 2}, true, true},
        {"at h above the plane", {1, 1, 2.5}, true, true},
        {"beyond h below", {1, 1, 1.49}, false, false},
        {"a vertex", {3, 0, 2}, true, true},
        {"0.1 beyond edge y = 0", {1, -0.1, 2}, false, true},
        {"0.1 beyond edge x = 0", {-0.1, 1, 2}, false, true},
        {"0.1 beyond the hypotenuse", {1.6, 1.6, 2}, false, true},
        {"0.3 beyond edge y = 0", {1, -0.3, 2}, false, false},
    };
    for (const double* triangle : {CCW, CW}) {
        const TrianglePrism prism(triangle, lift());
        ASSERT_TRUE(prism.hasArea());
        EXPECT_NEAR(prism.largestVertexDistance(), std::sqrt(5.0), 1e-12);
        const ClipBox plain = prism.makeClipBox(0.5);
        const ClipBox wide = prism.makeClipBox(0.5, 0.2);
        EXPECT_TRUE(plain.isActive());
        for (const Probe& probe : probes) {
            SCOPED_TRACE(probe.what);
            EXPECT_EQ(plain.contains(probe.p.x, probe.p.y, probe.p.z), probe.inside);
            EXPECT_EQ(wide.contains(probe.p.x, probe.p.y, probe.p.z), probe.insideMargin);
        }
        // The signed distance from the triangle's plane, along the normal
        // (which follows the winding), and plane 5 repeating plane 4.
        const double side = prism.normal().z;
        EXPECT_NEAR(std::fabs(side), 1.0, 1e-12);
        EXPECT_NEAR(plain.getDistanceFromPlane(glm::dvec4(0.5, 0.5, 2.3, 1.0)), 0.3 * side, 1e-12);
        const std::vector<glm::dvec3> planes = plain.getClipPlanes();
        ASSERT_EQ(planes.size(), 12u);
        EXPECT_EQ(planes[8], planes[10]);
        EXPECT_EQ(planes[9], planes[11]);
    }
}

TEST(TrianglePrismTest, TrianglesWithoutAreaHaveNoPrism) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> flat = {
        {0, 0, 0, 1, 1, 1, 2, 2, 2},    // collinear
        {1, 2, 3, 1, 2, 3, 1, 2, 3},    // one point
        {0, 0, 0, 1, 0, 0, nan, 0, 0},  // not finite
    };
    for (const auto& triangle : flat) EXPECT_FALSE(TrianglePrism(triangle.data(), glm::dmat4(1.0)).hasArea());
    // A matrix that flattens the mesh takes the area away too.
    glm::dmat4 squash(1.0);
    squash[1][1] = 0.0;
    EXPECT_FALSE(TrianglePrism(CCW, squash).hasArea());
}

}  // namespace
