/*
 * Encodes an RGB image into an in-memory PNG with libspng, checking the dimensions and the pixel
 * buffer size first. Each step runs only while the previous one returned 0, and the context is
 * freed on every path after it is created.
 */
#include "export/PngWriter.h"

#include <spng.h>

#include <cstdlib>
#include <cstring>

bool PngWriter::encodeRgb(const std::vector<unsigned char>& pixels, unsigned width, unsigned height,
                          std::vector<unsigned char>& png) {
    // Cleared first, so any false return leaves png empty.
    png.clear();
    if (width == 0 || height == 0 || pixels.size() < size_t(width) * height * 3) return false;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx == nullptr) return false;
    int result = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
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
    if (result == 0) {
        size_t size = 0;
        int error = 0;
        auto* bytes = static_cast<unsigned char*>(spng_get_png_buffer(ctx, &size, &error));
        if (bytes != nullptr && error == 0) png.assign(bytes, bytes + size);
        // The encoder's buffer belongs to the caller and is freed once copied; an empty copy
        // counts as a failure.
        std::free(bytes);
        result = png.empty() ? -1 : 0;
    }
    spng_ctx_free(ctx);
    return result == 0;
}
