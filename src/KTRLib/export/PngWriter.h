#pragma once
// Encodes an 8-bit RGB image as PNG bytes (libspng); the caller writes them.

#include <vector>

class PngWriter {
public:
    // pixels: width x height x 3 bytes, rows from the top. False when the
    // image is empty or cannot be encoded.
    static bool encodeRgb(const std::vector<unsigned char>& pixels, unsigned width, unsigned height,
                          std::vector<unsigned char>& png);
};
