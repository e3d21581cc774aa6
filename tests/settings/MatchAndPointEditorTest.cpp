// The colour and intensity match and the point editor's colour processes,
// in the 32-bit float arithmetic and truncation that painted files carry.
#include <gtest/gtest.h>

#include <array>

#include "FerroxEngine.h"
#include "settings/Match.h"
#include "settings/PointEditor.h"

namespace {

TEST(MatchTest, TolerancesAreStoredTimesFiveAndTheClassIsNeverCompared) {
    Match m;
    const unsigned char a[5] = {100, 100, 100, 100, 1};
    EXPECT_FALSE(m.isActive());
    EXPECT_TRUE(m.testPoint(a));

    const unsigned char black[5] = {0, 0, 0, 0, 9};
    const unsigned char white[5] = {255, 255, 255, 255, 3};
    struct Case {
        bool colour, intensity;
        float tolerance;
        const unsigned char* point;
        bool passes;
    } cases[] = {
        {true, false, 0.0f, black, true},     // equal channels, other class
        {true, false, 0.0f, white, false},
        {true, false, 51.0f, white, true},    // 255 accepts every difference
        {true, false, 50.9f, white, false},
        {false, true, 51.0f, white, true},
        {false, true, 50.9f, white, false},
    };
    for (const Case& c : cases) {
        m.setActive(c.colour, c.intensity, black, c.tolerance, c.tolerance);
        EXPECT_EQ(m.testPoint(c.point), c.passes) << c.colour << " " << c.tolerance;
    }
    // Off keeps tolerance and reference; on again with new values replaces them.
    m.setActive(false, false, white, 0.0f, 0.0f);
    EXPECT_FALSE(m.isActive());
    m.setActive(true, false, nullptr, 50.9f, 0.0f);  // a null reference is ignored
    EXPECT_TRUE(m.testPoint(black));
    EXPECT_FALSE(m.testPoint(white));
}

std::array<unsigned char, 3> processed(PointEditor& e, std::array<unsigned char, 3> rgb) {
    e.process(rgb.data());
    return rgb;
}

TEST(PointEditorTest, BrightnessContrastAndTintInFloatArithmetic) {
    using RGB = std::array<unsigned char, 3>;
    PointEditor e;
    e.mode = PointEditor::BRIGHTNESS;
    e.amount = 300;
    EXPECT_EQ(processed(e, {0, 100, 255}), (RGB{255, 255, 255}));
    e.amount = -300;
    EXPECT_EQ(processed(e, {0, 100, 255}), (RGB{0, 0, 0}));
    e.amount = 20;
    EXPECT_EQ(processed(e, {0, 100, 250}), (RGB{20, 120, 255}));

    e.mode = PointEditor::CONTRAST;
    e.amount = 0;  // not quite the identity
    EXPECT_EQ(processed(e, {1, 128, 255}), (RGB{0, 128, 255}));
    e.amount = 100;  // factor 2
    EXPECT_EQ(processed(e, {0, 64, 255}), (RGB{0, 0, 255}));

    e.mode = PointEditor::TINT;
    e.density = 100;
    e.colour = {10, 200, 255};
    e.strength = 100;
    EXPECT_EQ(processed(e, {1, 2, 3}), (RGB{10, 200, 255}));
    e.strength = 0;
    EXPECT_EQ(processed(e, {53, 100, 200}), (RGB{52, 100, 200}));
    e.strength = 50;
    EXPECT_EQ(processed(e, {100, 0, 200}), (RGB{55, 100, 227}));
    // Out of range strengths are clamped: 120 on 200 with black gives 0, not 216.
    e.colour = {0, 0, 0};
    e.strength = 120;
    EXPECT_EQ(processed(e, {200, 200, 200}), (RGB{0, 0, 0}));
    e.strength = -20;
    EXPECT_EQ(processed(e, {200, 200, 200}), (RGB{200, 200, 200}));
}

TEST(PointEditorTest, DensityPaintsItsShareOfEveryHundredCalls) {
    PointEditor e;
    e.mode = PointEditor::TINT;
    e.colour = {255, 255, 255};
    e.strength = 100;
    // Density 150 counts as 100 and leaves the counter alone.
    for (int density : {0, 50, 99, 100, 150, -5}) {
        e.density = density;
        const int before = PointEditor::counter.load();
        int painted = 0;
        for (int i = 0; i < 300; ++i) {
            std::array<unsigned char, 3> rgb{0, 0, 0};
            e.process(rgb.data());
            painted += rgb[0] == 255;
        }
        const int d = density < 0 ? 0 : density > 100 ? 100 : density;
        EXPECT_EQ(painted, d == 100 ? 300 : 3 * (d + 1)) << density;
        if (d == 100) EXPECT_EQ(PointEditor::counter.load(), before);
    }
}

TEST(PointEditorTest, LuminanceHalvesTheAmountAndMapsModes) {
    const unsigned char green[3] = {0, 255, 0};
    activateColourProcess(green, 40, 70);
    activateLuminanceProcess(-7, 1);
    EXPECT_EQ(pointEditor.amount, -3);
    EXPECT_EQ(pointEditor.mode, PointEditor::BRIGHTNESS);
    activateLuminanceProcess(600, 0);
    EXPECT_EQ(pointEditor.mode, PointEditor::CONTRAST);
    activateLuminanceProcess(600, 2);  // tints with the last colour process's settings
    EXPECT_EQ(pointEditor.mode, PointEditor::TINT);
    EXPECT_EQ(pointEditor.colour, (std::array<unsigned char, 3>{0, 255, 0}));
    EXPECT_EQ(pointEditor.density, 40);
    EXPECT_EQ(pointEditor.strength, 70);
    activateColourProcess(nullptr, 10, 10);  // a null colour keeps the colour
    EXPECT_EQ(pointEditor.colour, (std::array<unsigned char, 3>{0, 255, 0}));
    pointEditor.setActive(false);
}

}  // namespace
