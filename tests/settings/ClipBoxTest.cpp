/*
 * Tests ClipBox, a box given as six face records, for containment, sphere intersection, plane
 * equations and transformations. boxRecord builds a host box's records, and planesFromRecords
 * turns them into the normal-and-point list the box keeps. The last test drives the global clipBox
 * through activateClipBox, then resets it to a default box.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "FerroxEngine.h"
#include "settings/ClipBox.h"

namespace {

// Host record of an axis-aligned box: faces +X, +Y, +Z, -X, -Y, -Z.
std::array<double, 36> boxRecord(glm::dvec3 lo, glm::dvec3 hi) {
    // Each record is six doubles: the outward normal, then a point on the face. That point sits at
    // the face's coordinate on its own axis and at the box centre on the others. For lo (0, 10,
    // 20) and hi (2, 14, 26) the +X record is (1, 0, 0, 2, 12, 23).
    std::array<double, 36> r{};
    for (int a = 0; a < 3; ++a) {
        double* plus = r.data() + 6 * a;
        double* minus = r.data() + 6 * (a + 3);
        plus[a] = 1.0;
        minus[a] = -1.0;
        for (int k = 0; k < 3; ++k) {
            plus[3 + k] = k == a ? hi[k] : (lo[k] + hi[k]) * 0.5;
            minus[3 + k] = k == a ? lo[k] : (lo[k] + hi[k]) * 0.5;
        }
    }
    return r;
}

ClipBox unitBox() {
    ClipBox box;
    const auto rec = boxRecord({-1, -1, -1}, {1, 1, 1});
    box.activate(ClipBox::planesFromRecords(rec.data()), {255, 0, 0, 50}, 2);
    return box;
}

TEST(ClipBoxTest, StoresPlanesInAxisPairsAndCentreFromFirstPair) {
    const auto rec = boxRecord({0, 10, 20}, {2, 14, 26});
    const auto planes = ClipBox::planesFromRecords(rec.data());
    ASSERT_EQ(planes.size(), 12u);
    // Host order +X, +Y, +Z, -X, -Y, -Z becomes +X, -X, +Y, -Y, +Z, -Z, each face as a normal then
    // a point. The centre (1, 12, 23) is the midpoint of the +X point (2, 12, 23) and the -X point
    // (0, 12, 23).
    const int hostOrder[6] = {0, 3, 1, 4, 2, 5};
    for (int i = 0; i < 6; ++i) {
        const double* r = rec.data() + 6 * hostOrder[i];
        EXPECT_EQ(planes[2 * i], glm::dvec3(r[0], r[1], r[2])) << "plane " << i;
        EXPECT_EQ(planes[2 * i + 1], glm::dvec3(r[3], r[4], r[5])) << "plane " << i;
    }
    ClipBox box;
    box.setPlanes(planes);
    EXPECT_EQ(box.getCentre(), glm::dvec3(1, 12, 23));
    EXPECT_DOUBLE_EQ(box.getDistanceFromPlane(glm::dvec4(1, 12, 23, 1)), 0.0);
    EXPECT_DOUBLE_EQ(box.getDistanceFromPlane(glm::dvec4(1.5, 12, 23, 1)), 0.5);
}

TEST(ClipBoxTest, ContainsAndSphereCases) {
    const ClipBox box = unitBox();
    struct Case {
        glm::dvec3 p;
        double radius;
        bool contains;
        int intersection;
    };
    // The intersection column reads 2 for a sphere wholly inside, 1 for one crossing a face and 0
    // for one wholly outside. The sphere at -1.2 of radius 0.5 reaches -0.7, so it crosses -X
    // though its centre lies outside.
    const Case cases[] = {
        {{0, 0, 0}, 0.5, true, 2},
        {{1, 0, 0}, 0.0, true, 2},    // on a face: inside, also for radius 0
        {{1.0001, 0, 0}, 0.0, false, 0},
        {{0.9, 0, 0}, 0.5, true, 1},  // crossing +X
        {{-1.2, 0, 0}, 0.5, false, 1},
        {{0.9, 0.9, 3}, 0.5, false, 0},  // crosses +X and +Y but far beyond +Z
    };
    for (const Case& c : cases) {
        EXPECT_EQ(box.contains(c.p.x, c.p.y, c.p.z), c.contains) << c.p.x << "," << c.p.y << "," << c.p.z;
        EXPECT_EQ(box.testIntersection(c.p.x, c.p.y, c.p.z, c.radius), c.intersection)
            << c.p.x << "," << c.p.y << "," << c.p.z << " r " << c.radius;
    }
}

TEST(ClipBoxTest, OnlyTheZColumnOfTheTransformationScalesTheRadius) {
    ClipBox box = unitBox();
    // Sphere at x = 1.8 of radius 0.5: outside; with z scaled by 2 the radius
    // becomes 1 and the sphere crosses +X, whatever the x and y scales.
    EXPECT_EQ(box.testIntersection(1.8, 0, 0, 0.5), 0);
    box.setTransformation(glm::scale(glm::dmat4(1.0), glm::dvec3(1, 1, 2)));
    EXPECT_EQ(box.testIntersection(1.8, 0, 0, 0.5), 1);
    // With an x scale of 0.25 the point at 7.2 stands where 1.8 did, and the y scale of 7 leaves
    // the radius at 1.
    box.setTransformation(glm::scale(glm::dmat4(1.0), glm::dvec3(0.25, 7, 2)));
    EXPECT_EQ(box.testIntersection(1.8 * 4, 0, 0, 0.5), 1);
    // A y scale of 3 with z left at 1 keeps the radius at 0.5, so the sphere stays outside.
    box.setTransformation(glm::scale(glm::dmat4(1.0), glm::dvec3(1, 3, 1)));
    EXPECT_EQ(box.testIntersection(1.8, 0, 0, 0.5), 0);
}

TEST(ClipBoxTest, PlaneEquationsArePositiveStrictlyInside) {
    ClipBox box = unitBox();
    // Plane 0 is +X: (-1, 0, 0, 1), so x = 1 gives 0 (outside for the strict test).
    EXPECT_EQ(box.getPlaneEquation(0), glm::dvec4(-1, 0, 0, 1));
    EXPECT_EQ(box.getPlaneEquation(1), glm::dvec4(1, 0, 0, 1));
    EXPECT_EQ(box.getPlaneEquation(5), glm::dvec4(0, 0, 1, 1));
    box.setTransformation(glm::translate(glm::dmat4(1.0), glm::dvec3(10, 0, 0)));
    const glm::dvec4 e = box.getPlaneEquation(0);
    EXPECT_EQ(e, glm::dvec4(-1, 0, 0, 11));
    EXPECT_GT(glm::dot(e, glm::dvec4(10.5, 0, 0, 1)), 0.0);
    EXPECT_EQ(glm::dot(e, glm::dvec4(11, 0, 0, 1)), 0.0);
    // A plane index past the sixth gives the zero vector.
    EXPECT_EQ(box.getPlaneEquation(6), glm::dvec4(0.0));
}

TEST(ClipBoxTest, ActivateClipBoxSetsTheGlobalBoxButNotItsTransformation) {
    const auto rec = boxRecord({0, 0, 0}, {4, 4, 4});
    const float rgba[4] = {255, 0, 0, 50};
    const glm::dmat4 t = glm::translate(glm::dmat4(1.0), glm::dvec3(1, 2, 3));
    clipBox.setTransformation(t);
    activateClipBox(rec.data(), rgba, 1);
    EXPECT_TRUE(clipBox.isActive());
    EXPECT_EQ(clipBox.getMode(), 1);
    EXPECT_EQ(clipBox.getRGB(), (std::array<float, 4>{255, 0, 0, 50}));
    EXPECT_EQ(clipBox.getClipPlanes(), ClipBox::planesFromRecords(rec.data()));
    EXPECT_EQ(clipBox.getTransformation(), t);
    // A null record pointer leaves the box as it was, mode included.
    activateClipBox(nullptr, rgba, 0);  // ignored
    EXPECT_EQ(clipBox.getMode(), 1);
    // Resetting the global box keeps later tests from seeing it active.
    clipBox = ClipBox();
    EXPECT_FALSE(clipBox.isActive());
}

}  // namespace
