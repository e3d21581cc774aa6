#include "export/PngWriter.h"

#include <spng.h>

#include <cstdio>
#include <cstring>

bool PngWriter::writeRgb(const std::string& path, const std::vector<unsigned char>& pixels, unsigned width,
                         unsigned height) {
    if (width == 0 || height == 0 || pixels.size() < size_t(width) * height * 3) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    int result = ctx == nullptr ? -1 : spng_set_png_file(ctx, file);
    if (result == 0) {
        spng_ihdr header;
        std::memset(&header, 0, sizeof header);
        header.width = width;
        header.height = height;
        header.bit_depth = 8;
        header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
        result = spng_set_ihdr(ctx, &header);
    }
    if (result == 0)
        result = spng_encode_image(ctx, pixels.data(), size_t(width) * height * 3, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    spng_ctx_free(ctx);
    const bool closed = std::fclose(file) == 0;
    return result == 0 && closed;
}
