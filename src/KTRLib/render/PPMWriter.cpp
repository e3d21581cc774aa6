#include "render/PPMWriter.h"

#include <cstdio>
#include <string>

bool PPMWriter::write(const std::string& path, int width, int height, const unsigned char* rgba) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    // Format each row into one string so that the file sees one write per row.
    std::string row;
    row.reserve(static_cast<size_t>(width) * 12 + 1);
    bool ok = std::fprintf(file, "P3\n%d %d\n255\n", width, height) > 0;
    char number[8];
    for (int y = height - 1; ok && y >= 0; --y) {
        row.clear();
        const unsigned char* pixel = rgba + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, pixel += 4) {
            for (int c = 0; c < 3; ++c) {
                const int n = std::snprintf(number, sizeof number, "%u ", pixel[c]);
                row.append(number, static_cast<size_t>(n));
            }
        }
        row.push_back('\n');
        ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    // A full disk often shows only when the buffered bytes are flushed.
    const bool closed = std::fclose(file) == 0;
    return ok && closed;
}
