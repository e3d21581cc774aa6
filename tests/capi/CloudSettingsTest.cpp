// Render settings, placement, mask and the extent and size queries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capi/OneCloudTest.h"

namespace {

using W = KtrFixtureWriter;

// The two nodes hold one and two points, which UnknownIdsAnswerZeroAndTouchNothing relies on when
// it expects 2 nodes and 3 points from the opened cloud.
class CloudSettings : public OneCloudTest {
protected:
    void SetUp() override {
        W w = writerInTestBox();
        w.addNode(W::CHILD_LOWER | W::SPLIT_Z, {{0.5, 0.5, 0.5}});
        w.addNode(W::SPLIT_Y, {{0.25, 1, 2}, {1, 1, 1}});
        open(w, "settings.ktr");
    }
};

TEST_F(CloudSettings, NewCloudHasDefaultProperties) {
    const PointCloudProperties p = cloud().getProperties();
    EXPECT_EQ(p.pointSize, 2.0f);
    EXPECT_EQ(p.pointRatioFactor, 5.0f);
    EXPECT_EQ(p.rgb, 0);
    EXPECT_EQ(p.detail, 30);
    EXPECT_FALSE(p.smoothing);
    EXPECT_FALSE(p.hideSelectedPoints);
    // The five colour adjustments are checked together as one sum.
    EXPECT_EQ(p.red + p.green + p.blue + p.brightness + p.contrast, 0.0f);
    EXPECT_EQ(p.opacity, 100.0f);
    EXPECT_EQ(p.resolution, 0.0f);
    EXPECT_FALSE(p.useLasColours);
    EXPECT_FALSE(p.ignoreClipBox);
    EXPECT_EQ(p.range, 20.0f);
    EXPECT_EQ(p.strength, 2.0f);
    EXPECT_FALSE(cloud().getMask());
    EXPECT_EQ(cloud().getScale(), 1.0);
}

TEST_F(CloudSettings, PropertiesTakeEveryArgumentAndKeepHiddenSelection) {
    setHideSelectedPoints(id, true);
    // The eleven float arguments, 3 through 13 in call order, go to the fields in the order the
    // array below lists them, so floats[i] == 3 + i checks that each landed in its own field: for
    // example, floats[8] is range and expects 11. The hidden-selection flag was set just before,
    // and the properties call must leave it true.
    setPointCloudProperties(id, 55, 2, true, true, true, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);
    const PointCloudProperties p = cloud().getProperties();
    EXPECT_TRUE(p.hideSelectedPoints);
    EXPECT_EQ(p.detail, 55);
    EXPECT_EQ(p.rgb, 2);
    EXPECT_TRUE(p.smoothing && p.useLasColours && p.ignoreClipBox);
    const float floats[] = {p.pointSize, p.pointRatioFactor, p.red,     p.green, p.blue,     p.brightness,
                            p.contrast,  p.opacity,          p.range,   p.strength, p.resolution};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(floats[i], float(3 + i)) << "float argument " << i;
    setMask(id, true);
    EXPECT_TRUE(cloud().getMask());
}

TEST_F(CloudSettings, BoundingBoxFollowsTranslationAndScale) {
    // The matrix is column-major, so its last four entries are the translation (-10, -20, -30, 1).
    const double translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -10, -20, -30, 1};
    setPointCloudPosition(id, translate);
    double box[6], origin[6];
    getBoundingBox(id, box);
    getOrigin(id, origin);
    const double moved[6] = {0, 0, 0, 2, 4, 6};
    // getOrigin reports the stored, unmoved extent, while getBoundingBox adds the translation to
    // it: 10 - 10 = 0, 12 - 10 = 2, 24 - 20 = 4 and 36 - 30 = 6.
    const double stored[6] = {10, 20, 30, 12, 24, 36};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(box[k], moved[k]);
        EXPECT_EQ(origin[k], stored[k]);
    }

    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    setPointCloudPosition(id, identity);
    // Scale -1 with no translation negates every corner, so the stored minimum 10 becomes -10 and
    // the maximum 12 becomes -12, leaving each minimum above its maximum.
    setScale(id, -1.0);
    getBoundingBox(id, box);
    const double negated[6] = {-10, -20, -30, -12, -24, -36};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(box[k], negated[k]);
    for (int k = 0; k < 3; ++k) EXPECT_GT(box[k], box[k + 3]) << "corners are not re-sorted";

    // Scale 2 doubles x, y and z and keeps the translation column.
    const double shifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    setPointCloudPosition(id, shifted);
    setScale(id, 2.0);
    // The scale is applied before the translation: (1, 2, 3) * 2 + (5, 6, 7) = (7, 10, 13).
    // makeVectorRelative undoes both, for example (7 - 5) / 2 = 1.
    const glm::dvec4 p = cloud().applyTransformationsToVector(glm::dvec4(1, 2, 3, 1));
    EXPECT_EQ(p, glm::dvec4(7, 10, 13, 1));
    const glm::dvec4 back = cloud().makeVectorRelative(p);
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.z, 3, 1e-12);
}

// Only the cloud under id is open, so id 3 names nothing. The box is prefilled with 9 so that any
// write to it shows, and the setters aimed at 3 must leave id's scale at 1 and its detail at 30.
TEST_F(CloudSettings, UnknownIdsAnswerZeroAndTouchNothing) {
    double box[6] = {9, 9, 9, 9, 9, 9};
    getBoundingBox(3, box);
    getOrigin(3, box);
    for (double v : box) EXPECT_EQ(v, 9);
    EXPECT_EQ(getNodeCount(3), 0);
    EXPECT_EQ(getPointCount(3), 0);
    setScale(3, 5);
    setMask(3, true);
    setPointCloudProperties(3, 1, 1, true, true, true, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(getNodeCount(id), 2);
    EXPECT_EQ(getPointCount(id), 3);
    EXPECT_EQ(cloud().getScale(), 1.0);
    EXPECT_EQ(cloud().getProperties().detail, 30);
}

}  // namespace
