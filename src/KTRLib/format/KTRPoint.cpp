#include "format/KTRPoint.h"

#include <cstring>

namespace {
// Truncation toward zero into a signed 32-bit value, negatives (and NaN) as 0.
// Values the builder never produces (2^31 and above) are held at the top
// instead of overflowing.
uint32_t fixedPoint(double offset, double scale) {
    double v = offset * scale;
    if (!(v >= 1.0)) return 0;
    if (v >= 2147483647.0) return 2147483647u;
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}
}  // namespace

void KTRPoint::fromByteArray(double originX, double originY, double originZ, const char* buffer, int offset) {
    float f[3];
    std::memcpy(f, buffer + offset, sizeof f);
    x = double(f[0]) + originX;
    y = double(f[1]) + originY;
    z = double(f[2]) + originZ;
    std::memcpy(attributes, buffer + offset + 12, 5);
}

void KTRPoint::toCompressedByteArray(double originX, double originY, double originZ, double scale, char* buffer,
                                     int64_t offset, int n) const {
    const double offsets[3] = {x - originX, y - originY, z - originZ};
    char* out = buffer + offset;
    for (int axis = 0; axis < 3; ++axis) {
        uint32_t v = fixedPoint(offsets[axis], scale);
        for (int b = n - 1; b >= 0; --b) *out++ = static_cast<char>(v >> (8 * b));
    }
    std::memcpy(out, attributes, 5);
}
