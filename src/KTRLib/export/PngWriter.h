#pragma once
// Writes an 8-bit RGB image as a PNG file (libspng).

#include <string>
#include <vector>

class PngWriter {
public:
    // pixels: width x height x 3 bytes, rows from the top. False when the
    // image is empty or the file cannot be encoded or written.
    static bool writeRgb(const std::string& path, const std::vector<unsigned char>& pixels, unsigned width,
                         unsigned height);
};
