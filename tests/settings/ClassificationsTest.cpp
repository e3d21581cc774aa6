/*
 * Covers the class table of 1024 bytes, four per class, where the fourth byte of class n, at 4n+3,
 * hides that class when it is nonzero. It covers an object of its own, the global table filled
 * through setLasClassifications, and activateShader writing the global shader state. The global
 * tests leave their state as they found it: the table is left with no class hidden, and the shader
 * inactive.
 */
#include <gtest/gtest.h>

#include <array>

#include "FerroxEngine.h"
#include "settings/Classifications.h"
#include "settings/Shader.h"

namespace {

TEST(ClassificationsTest, AlphaOtherThanZeroHidesAClass) {
    Classifications c;
    EXPECT_FALSE(c.isAnyClassHidden());
    std::array<unsigned char, 1024> table{};
    // Every alpha byte is zero and every other byte is left nonzero, so only the alpha decides
    // hiding.
    for (int i = 0; i < 1024; ++i) table[i] = (i % 4 == 3) ? 0 : static_cast<unsigned char>(i);
    c.setClassifications(table.data());
    EXPECT_FALSE(c.isAnyClassHidden());
    for (int cls = 0; cls < 256; ++cls) EXPECT_FALSE(c.isClassHidden(static_cast<unsigned char>(cls)));
    EXPECT_EQ(c.getClassifications(), table);

    // Alpha of class 2 sits at byte 11, and class 3 stays shown.
    table[4 * 2 + 3] = 1;
    c.setClassifications(table.data());
    EXPECT_TRUE(c.isAnyClassHidden());
    EXPECT_TRUE(c.isClassHidden(2));
    EXPECT_FALSE(c.isClassHidden(3));

    table[4 * 2 + 3] = 0;
    c.setClassifications(table.data());
    EXPECT_FALSE(c.isClassHidden(2));
}

TEST(ClassificationsTest, SetLasClassificationsFillsTheGlobalTable) {
    std::array<unsigned char, 1024> table{};
    table[4 * 255 + 3] = 200;
    setLasClassifications(table.data());
    EXPECT_TRUE(classifications.isClassHidden(255));
    // A null table leaves the global table as it was, so class 255 stays hidden.
    setLasClassifications(nullptr);
    EXPECT_TRUE(classifications.isClassHidden(255));
    table[4 * 255 + 3] = 0;
    setLasClassifications(table.data());
    EXPECT_FALSE(classifications.isAnyClassHidden());
}

TEST(ShaderTest, ActivateShaderNarrowsAndActivates) {
    EXPECT_FALSE(shader.isActive());
    const double n[3] = {0, 0, 1}, p[3] = {1.5, 2.5, 0.1};
    const float c1[3] = {1, 0, 0}, c2[3] = {0, 1, 0}, c3[3] = {0, 0, 1};
    activateShader(n, p, 0.5f, 0.25f, 10.0f, 2, true, c1, c2, c3);
    EXPECT_TRUE(shader.isActive());
    // Normal and point come in as doubles and are kept as four floats, w being 0 for the direction
    // and 1 for the point.
    EXPECT_EQ(shader.planeNormal[2], 1.0f);
    EXPECT_EQ(shader.planeNormal[3], 0.0f);
    EXPECT_EQ(shader.pointOnPlane[2], 0.1f);
    EXPECT_EQ(shader.pointOnPlane[3], 1.0f);
    EXPECT_EQ(shader.repeat, 2);
    EXPECT_TRUE(shader.hue);
    EXPECT_EQ(shader.colour3[2], 1.0f);
    // Resets the shared shader so later tests start inactive.
    shader.setActive(false);
}

}  // namespace
