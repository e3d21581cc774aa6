#pragma once
// One point: double-precision position, the five attribute bytes every point
// carries (R, G, B, intensity, class) and a 64-bit sort key (the builder's
// Morton code). A plain value, held in vectors.
//
// Two byte layouts are written here: the 17-byte scratch record of the
// builders (float offsets from an origin the writer chooses) and the
// version-17 point record (fixed-point offsets, most significant byte first).

#include <cstdint>
#include <cstring>

// Final: with nothing derived from it, the compiler knows that destroying
// a point does nothing, and clearing a vector of them touches none.
class KTRPoint final {
public:
    static constexpr int SCRATCH_RECORD_LENGTH = 17;
    enum Attribute { RED = 0, GREEN = 1, BLUE = 2, INTENSITY = 3, CLASS = 4 };

    KTRPoint() = default;
    KTRPoint(const KTRPoint&) = default;
    KTRPoint& operator=(const KTRPoint&) = default;
    virtual ~KTRPoint() = default;

    // Writes the 17-byte scratch record at buffer + offset: each coordinate
    // minus its origin narrowed to a 32-bit float, then the attributes.
    void toByteArray(double originX, double originY, double originZ, char* buffer, int offset) const;
    // Reads a scratch record; index and sort key are left as they are.
    void fromByteArray(double originX, double originY, double originZ, const char* buffer, int offset);
    // The builder's sort order: sort keys as unsigned 64-bit numbers.
    static bool compareIndex(KTRPoint a, KTRPoint b) { return a.sortKey < b.sortKey; }
    // Writes the version-17 record of 3n + 5 bytes at buffer + offset (n = 2,
    // 3 or 4): per axis max(0, trunc((coordinate - origin) x scale)), its n
    // low bytes most significant first, then the attributes.
    void toCompressedByteArray(double originX, double originY, double originZ, double scale, char* buffer,
                               int64_t offset, int n) const;

    int32_t index = -1;  // position within its node, set by the screen searches
    unsigned char attributes[5] = {0, 0, 0, 0, 0};
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    uint64_t sortKey = 0;
};

// Inline: feeding a build encodes every point once or more, in loops that a
// call per record slowed down.
inline void KTRPoint::toByteArray(double originX, double originY, double originZ, char* buffer, int offset) const {
    const float f[3] = {static_cast<float>(x - originX), static_cast<float>(y - originY),
                        static_cast<float>(z - originZ)};
    std::memcpy(buffer + offset, f, sizeof f);
    std::memcpy(buffer + offset + 12, attributes, 5);
}
