#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "settings/PolygonSelection.h"

namespace {

const int VIEW100[4] = {0, 0, 100, 100};
// Host pixels (y from the top) of the square from (25, 25) to (75, 75).
const std::vector<int> SQUARE = {25, 25, 75, 25, 75, 75, 25, 75};

// The identity carries (x, y, z) to window ((x + 1) 50, (y + 1) 50) and
// depth (z + 1) / 2 exactly: z = -1 is the near plane, z = 1 the far one.
PolygonSelection identityLasso(const std::vector<int>& xy, const int viewport[4] = VIEW100) {
    return PolygonSelection(glm::dmat4(1.0), viewport, xy.data(), int(xy.size() / 2));
}

// A camera at the origin looking down -z, 60 degrees, near 0.1, far 100.
glm::dmat4 perspective() { return glm::perspective(glm::radians(60.0), 1.0, 0.1, 100.0); }

TEST(PolygonSelectionTest, ContainsTable) {
    struct Row {
        std::string name;
        std::vector<int> xy;
        glm::dvec3 point;
        bool inside;
    };
    const std::vector<Row> rows = {
        {"centre of the square", SQUARE, {0, 0, 0}, true},
        {"right of the square", SQUARE, {0.6, 0, 0}, false},
        {"depth exactly 0 is in front", SQUARE, {0, 0, -1}, true},
        {"depth exactly 1 is in front", SQUARE, {0, 0, 1}, true},
        {"depth just above 1 is beyond the far plane", SQUARE, {0, 0, 1.0000001}, false},
        {"depth below 0", SQUARE, {0, 0, -1.0000001}, false},
        {"no vertices", {}, {0, 0, 0}, false},
        {"one vertex", {50, 50}, {0, 0, 0}, false},
        {"two vertices", {0, 50, 100, 50}, {0, 0, 0}, false},
        // Host y 0 (the top row) becomes the viewport height: a lasso over
        // the top half holds points with window y above 50.
        {"top half holds upper points", {0, 0, 100, 0, 100, 50, 0, 50}, {0, 0.5, 0}, true},
        {"top half leaves lower points", {0, 0, 100, 0, 100, 50, 0, 50}, {0, -0.5, 0}, false},
        // A repeated vertex is an edge of length zero.
        {"repeated vertex", {25, 25, 75, 25, 75, 25, 75, 75, 25, 75}, {0, 0, 0}, true},
        // Edges spanning more than the int range.
        {"huge lasso", {-2000000000, -2000000000, 2000000000, -2000000000, 2000000000, 2000000000, -2000000000,
                        2000000000},
         {0, 0, 0}, true},
        {"lasso at the int limits", {INT_MIN, INT_MIN + 1, INT_MAX, INT_MIN + 1, INT_MAX, INT_MAX, INT_MIN, INT_MAX},
         {0.2, -0.3, 0}, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(identityLasso(row.xy).contains(row.point.x, row.point.y, row.point.z), row.inside) << row.name;
    }
}

TEST(PolygonSelectionTest, BehindAPerspectiveCameraIsOutside) {
    const PolygonSelection lasso(perspective(), VIEW100, SQUARE.data(), 4);
    EXPECT_TRUE(lasso.contains(0, 0, -10));
    // Straight behind the eye: window x and y land in the square's middle.
    const glm::dvec4 behind = lasso.project(0.1, 0.1, 10, 1);
    EXPECT_TRUE(lasso.pnpoly(behind.x, behind.y));
    EXPECT_GT(behind.z, 1.0);
    EXPECT_FALSE(lasso.contains(0.1, 0.1, 10));
}

TEST(PolygonSelectionTest, ViewportOriginIsAddedByProjectionOnly) {
    const int offset[4] = {10, 20, 100, 100};
    const PolygonSelection lasso = identityLasso(SQUARE, offset);
    const glm::dvec4 s = lasso.project(0, 0, 0, 1);
    EXPECT_DOUBLE_EQ(s.x, 60.0);
    EXPECT_DOUBLE_EQ(s.y, 70.0);
    EXPECT_DOUBLE_EQ(s.w, 0.5);
    // The square flipped by the height alone stays at (25..75): the centre
    // moved to (60, 70) is still inside, a point moved past 75 in y is not.
    EXPECT_TRUE(lasso.contains(0, 0, 0));
    EXPECT_FALSE(lasso.contains(0, 0.2, 0));
    // unProject inverts project, viewport origin included.
    const glm::dvec4 back = lasso.unProject(s.x, s.y, s.z, 0);
    EXPECT_NEAR(back.x, 0.0, 1e-12);
    EXPECT_NEAR(back.y, 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(back.w, 1.0);
}

TEST(PolygonSelectionTest, DistanceToSegmentTable) {
    struct Row {
        glm::dvec2 a, b, p;
        double distance;
    };
    const Row rows[] = {
        {{0, 0}, {10, 0}, {5, 3}, 3.0},        // beside the middle
        {{0, 0}, {10, 0}, {-3, 4}, 5.0},       // before a
        {{0, 0}, {10, 0}, {13, 4}, 5.0},       // past b
        {{2, 2}, {2, 2}, {2, 2}, 99999999999.0},  // zero length, even at the point itself
    };
    for (const Row& row : rows)
        EXPECT_DOUBLE_EQ(PolygonSelection::distanceToSegment(row.a, row.b, row.p), row.distance);
}

TEST(PolygonSelectionTest, IntersectionTestTable) {
    const int O = PolygonSelection::OUTSIDE, C = PolygonSelection::CROSSING, I = PolygonSelection::INSIDE;
    struct Row {
        std::string name;
        std::vector<int> xy;
        glm::dvec3 centre;
        double radius;
        int expected;
    };
    const std::vector<Row> rows = {
        {"small sphere in the middle", SQUARE, {0, 0, 0}, 0.1, I},
        {"sphere over an edge", SQUARE, {0.5, 0, 0}, 0.1, C},
        {"sphere far outside", SQUARE, {0.9, 0.9, 0}, 0.05, O},
        {"image holding the whole lasso", SQUARE, {0, 0, 0}, 5.0, C},
        {"no vertices", {}, {0, 0, 0}, 0.1, O},
        {"repeated vertex far from the sphere", {25, 25, 75, 25, 75, 25, 75, 75, 25, 75}, {0, 0, 0}, 0.1, I},
        {"inside in window terms, crossing the far plane", SQUARE, {0, 0, 0.95}, 0.1, C},
        {"wholly beyond the far plane", SQUARE, {0, 0, 1.5}, 0.1, O},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(identityLasso(row.xy).intersectionTest(row.centre.x, row.centre.y, row.centre.z, row.radius),
                  row.expected)
            << row.name;
    }
    // A sphere reaching the eye plane of a perspective camera has no bounded image.
    const PolygonSelection lasso(perspective(), VIEW100, SQUARE.data(), 4);
    EXPECT_EQ(lasso.intersectionTest(3, 0, -0.5, 1.0), C);
}

// Spheres near the eye, off axis and beyond the frustum against a small
// lasso off the centre: a sphere with any sample point inside the lasso is
// never answered "outside", and "inside" means every sample is inside.
TEST(PolygonSelectionTest, RandomSpheresReachingTheLassoAreNeverOutside) {
    const glm::dmat4 matrix = perspective() * glm::lookAt(glm::dvec3(0, 0, 0), {0, 0, -1}, {0, 1, 0});
    const std::vector<int> lasso = {60, 10, 95, 20, 90, 55, 70, 40};
    const PolygonSelection polygon(matrix, VIEW100, lasso.data(), 4);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> depth(0.0, 1.0);
    int reaching = 0, insideAnswers = 0;
    for (int s = 0; s < 20000; ++s) {
        // Mostly near the eye, where images are large and skewed.
        const double distance = 0.05 + 30.0 * std::pow(depth(rng), 3.0);
        const glm::dvec3 centre(unit(rng) * distance * 1.5, unit(rng) * distance * 1.5, -distance + unit(rng));
        const double radius = std::pow(depth(rng), 2.0) * distance * 0.8;
        const int answer = polygon.intersectionTest(centre.x, centre.y, centre.z, radius);
        bool anyInside = false, allInside = true;
        for (int k = 0; k < 64; ++k) {
            glm::dvec3 d(unit(rng), unit(rng), unit(rng));
            if (glm::length(d) == 0.0) continue;
            // Surface points, then interior ones.
            d = glm::normalize(d) * radius * (k < 48 ? 1.0 : depth(rng));
            const bool in = polygon.contains(centre.x + d.x, centre.y + d.y, centre.z + d.z);
            anyInside = anyInside || in;
            allInside = allInside && in;
        }
        if (anyInside) {
            ++reaching;
            ASSERT_NE(answer, PolygonSelection::OUTSIDE) << "sphere " << s << " at " << centre.x << ", " << centre.y
                                                          << ", " << centre.z << " radius " << radius;
        }
        if (answer == PolygonSelection::INSIDE) {
            ++insideAnswers;
            ASSERT_TRUE(allInside) << "sphere " << s;
        }
    }
    // The draw covered every kind of answer.
    EXPECT_GT(reaching, 500);
    EXPECT_GT(insideAnswers, 50);
}

}  // namespace
