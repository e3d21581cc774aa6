#pragma once
// The schematic's block palette as a host expects to read it from the
// library: legacy block id and data value, then the colour matched against.

#include <gtest/gtest.h>

#include <cstdint>

namespace BlockPalette {

struct Entry {
    int32_t blockId, data;
    float r, g, b;
};
static_assert(sizeof(Entry) == 20, "one palette entry is 20 bytes");

constexpr Entry EXPECTED[10] = {{1, 0, 125, 125, 125},  {24, 0, 216, 203, 155}, {159, 0, 249, 255, 255},
                                {159, 1, 249, 128, 29}, {159, 4, 255, 216, 61}, {159, 11, 60, 68, 169},
                                {159, 12, 130, 84, 50}, {159, 13, 93, 124, 21}, {159, 14, 176, 46, 38},
                                {159, 15, 29, 28, 33}};

// Checks the ten entries at palette.
inline void expectPalette(const void* palette) {
    const auto* entries = static_cast<const Entry*>(palette);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(entries[i].blockId, EXPECTED[i].blockId) << i;
        EXPECT_EQ(entries[i].data, EXPECTED[i].data) << i;
        EXPECT_EQ(entries[i].r, EXPECTED[i].r) << i;
        EXPECT_EQ(entries[i].g, EXPECTED[i].g) << i;
        EXPECT_EQ(entries[i].b, EXPECTED[i].b) << i;
    }
}

}  // namespace BlockPalette
