// Writes the viewer's watermark image (an RGBA PNG) to the path given: a
// dark badge with an orange border and the letters "KTR" over "VIEWER",
// drawn from a 5 x 7 pixel font so that the project ships no binary image.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <spng.h>

namespace {
constexpr int kWidth = 256;
constexpr int kHeight = 96;

struct Rgba {
    unsigned char r, g, b, a;
};

const Rgba kBadge{32, 36, 44, 255};
const Rgba kOrange{255, 150, 40, 255};
const Rgba kLight{225, 225, 225, 255};

// Rows of each glyph, top first, the five low bits left to right.
struct Glyph {
    char letter;
    unsigned char rows[7];
};
const Glyph kFont[] = {
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
};

class Canvas {
public:
    Canvas() : pixels(kWidth * kHeight, kBadge) {}

    void Fill(int x0, int y0, int w, int h, Rgba colour) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) pixels[y * kWidth + x] = colour;
    }

    // Text with its top-left corner at (x, y), each font pixel scale wide.
    void Text(const std::string& text, int x, int y, int scale, Rgba colour) {
        for (char letter : text) {
            for (const Glyph& glyph : kFont) {
                if (glyph.letter != letter) continue;
                for (int row = 0; row < 7; ++row)
                    for (int column = 0; column < 5; ++column)
                        if (glyph.rows[row] & (0x10 >> column))
                            Fill(x + column * scale, y + row * scale, scale, scale, colour);
            }
            x += 6 * scale;
        }
    }

    static int TextWidth(const std::string& text, int scale) { return (6 * static_cast<int>(text.size()) - 1) * scale; }

    const std::vector<Rgba>& data() const { return pixels; }

private:
    std::vector<Rgba> pixels;
};

bool WritePng(const char* path, const std::vector<Rgba>& pixels) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_png_file(ctx, file);
    spng_ihdr header;
    std::memset(&header, 0, sizeof(header));
    header.width = kWidth;
    header.height = kHeight;
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &header);
    const int result = spng_encode_image(ctx, pixels.data(), pixels.size() * sizeof(Rgba), SPNG_FMT_PNG,
                                         SPNG_ENCODE_FINALIZE);
    spng_ctx_free(ctx);
    const bool closed = std::fclose(file) == 0;
    return result == 0 && closed;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output.png\n", argv[0]);
        return 2;
    }
    Canvas canvas;
    const int border = 4;
    canvas.Fill(0, 0, kWidth, border, kOrange);
    canvas.Fill(0, kHeight - border, kWidth, border, kOrange);
    canvas.Fill(0, 0, border, kHeight, kOrange);
    canvas.Fill(kWidth - border, 0, border, kHeight, kOrange);
    canvas.Text("KTR", (kWidth - Canvas::TextWidth("KTR", 7)) / 2, 12, 7, kOrange);
    canvas.Text("VIEWER", (kWidth - Canvas::TextWidth("VIEWER", 2)) / 2, 70, 2, kLight);
    if (!WritePng(argv[1], canvas.data())) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
