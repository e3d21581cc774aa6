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

namespace {
// The n low bytes of each value, most significant first. Called with a
// constant n, each call unrolls into plain stores.
inline char* putFixedPoint(char* out, const uint32_t v[3], int n) {
    for (int axis = 0; axis < 3; ++axis)
        for (int b = n - 1; b >= 0; --b) *out++ = static_cast<char>(v[axis] >> (8 * b));
    return out;
}
}  // namespace

void KTRPoint::toCompressedByteArray(double originX, double originY, double originZ, double scale, char* buffer,
                                     int64_t offset, int n) const {
    const uint32_t v[3] = {fixedPoint(x - originX, scale), fixedPoint(y - originY, scale), fixedPoint(z - originZ, scale)};
    char* out = buffer + offset;
    switch (n) {
        case 4: out = putFixedPoint(out, v, 4); break;
        case 3: out = putFixedPoint(out, v, 3); break;
        case 2: out = putFixedPoint(out, v, 2); break;
        default: out = putFixedPoint(out, v, n);
    }
    std::memcpy(out, attributes, 5);
}
