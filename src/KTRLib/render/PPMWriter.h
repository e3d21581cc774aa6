#pragma once
// Writes an RGBA image, read back from GL bottom row first, as a plain-text
// PPM ("P3"): rows top to bottom, every channel value followed by a blank,
// a newline after each row; alpha is dropped.

#include <string>

class PPMWriter {
public:
    // rgba holds height rows of 4 * width bytes, the bottom row first.
    // False when the file cannot be opened, written or closed.
    static bool write(const std::string& path, int width, int height, const unsigned char* rgba);
};
