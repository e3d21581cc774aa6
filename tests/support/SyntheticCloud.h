#pragma once
// Deterministic synthetic point clouds for the build tests and benchmarks:
// rolling terrain, terrain with box-shaped buildings, and a dense volume.
//
// Point i depends only on (kind, seed, i), so any number of threads can
// generate disjoint index ranges of one cloud at once, and a test can
// regenerate a point to look for it in a built file.

#include <cstdint>
#include <functional>

class SyntheticCloud {
public:
    enum class Kind { Terrain, Buildings, DenseVolume };
    // Random: every point anywhere in the cloud (the hardest order for a
    // builder). Scan: points come along parallel lines across the square,
    // line after line, as an airborne scanner delivers them.
    enum class Order { Random, Scan };

    // size: the side of the square (terrain, buildings) or cube (volume)
    // that the points fill, starting at origin.
    SyntheticCloud(Kind kind, int64_t count, double size, uint64_t seed = 1, double originX = 0.0,
                   double originY = 0.0, double originZ = 0.0, Order order = Order::Random);

    // Writes points [first, first + n) (clipped to the cloud's count): x, y,
    // z into xyz (3 doubles a point) and R, G, B, intensity, class into
    // attributes (5 bytes a point). Returns the number written.
    int64_t generate(int64_t first, int64_t n, double* xyz, char* attributes) const;
    // Generates the whole cloud on `threads` threads at once, each its own
    // index range in chunks of up to `chunk` points, and hands every chunk
    // to sink(xyz, attributes, count) on the thread that made it.
    void feed(int threads, const std::function<void(const double*, const char*, int)>& sink,
              int chunk = 8192) const;
    // min x, y, z, max x, y, z: every point lies inside.
    const double* bounds() const { return box; }
    int64_t count() const { return total; }

private:
    void point(int64_t i, double* xyz, unsigned char* attributes) const;
    double terrainHeight(double x, double y) const;

    Kind kind;
    Order order;
    int64_t total;
    double size;
    uint64_t seed;
    double origin[3];
    double box[6];
};
