/*
 * Builds each point from the seed and its index alone: unit turns (seed, i, draw) into a uniform
 * value, and point lays the point on terrain, on a building or in a cube from those draws.
 * generate fills caller buffers for a clipped index range. feed splits the whole range among
 * threads that call generate chunk by chunk.
 */
#include "support/SyntheticCloud.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Scrambles x so that neighbouring inputs give unrelated outputs.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Uniform in [0, 1) from the k-th draw for point i.
double unit(uint64_t seed, int64_t i, int k) {
    // The inputs i * 8 + k give each point eight draws of its own. The top 53 mixed bits times
    // 2^-53 land in [0, 1).
    return double(mix(seed * 0x632BE59BD9B4E019ull + uint64_t(i) * 8 + uint64_t(k)) >> 11) * 0x1.0p-53;
}

constexpr double TERRAIN_RELIEF = 0.05;  // of the side: hills and valleys
constexpr int BUILDINGS_PER_SIDE = 8;

}  // namespace

SyntheticCloud::SyntheticCloud(Kind kind, int64_t count, double size, uint64_t seed, double originX, double originY,
                               double originZ, Order order)
    : kind(kind), order(order), total(count < 0 ? 0 : count), size(size), seed(seed), origin{originX, originY, originZ} {
    // Box height is the side for the volume and the highest terrain (twice the relief) otherwise,
    // plus 0.2 of the side for buildings.
    double top = kind == Kind::DenseVolume ? size : kind == Kind::Buildings ? size * (2 * TERRAIN_RELIEF + 0.2)
                                                                             : size * 2 * TERRAIN_RELIEF;
    box[0] = originX, box[1] = originY, box[2] = originZ;
    box[3] = originX + size, box[4] = originY + size, box[5] = originZ + top;
}

double SyntheticCloud::terrainHeight(double x, double y) const {
    // Hills from triangle waves: cheap enough that generating the points
    // costs far less than building from them.
    auto wave = [](double t) { return std::fabs(t - std::floor(t) - 0.5) * 2.0; };  // 0..1
    double u = x / size, v = y / size;
    // Example: wave(0.25) = 0.5. The weights 0.9 and 0.1 keep h within 0..1.
    double h = 0.9 * wave(u * 3.05) * wave(v * 2.15) + 0.1 * wave(u * 17.0 + v * 11.0);
    return h * size * 2 * TERRAIN_RELIEF;
}

void SyntheticCloud::point(int64_t i, double* xyz, unsigned char* a) const {
    double x = unit(seed, i, 0) * size, y = unit(seed, i, 1) * size, z = 0.0;
    if (order == Order::Scan) {
        // Lines about 0.5 m apart (at most 4096 points each) swept along x.
        const int64_t lines = std::max<int64_t>(1, std::min<int64_t>(int64_t(size / 0.5), total / 4096 + 1));
        const int64_t perLine = (total + lines - 1) / lines;
        const int64_t line = i / perLine;
        x = (double(i % perLine) + unit(seed, i, 0)) / double(perLine) * size;
        y = (double(line) + unit(seed, i, 1)) / double(lines) * size;
    }
    unsigned char cls = 2;  // ground
    if (kind == Kind::DenseVolume) {
        z = unit(seed, i, 2) * size;
        cls = 1;
    } else {
        z = terrainHeight(x, y);
        if (kind == Kind::Buildings && unit(seed, i, 3) < 0.4) {
            // A point on one building: its roof or one of its four walls.
            int b = int(unit(seed, i, 4) * BUILDINGS_PER_SIDE * BUILDINGS_PER_SIDE);
            // The point belongs to one of 64 buildings on an 8 by 8 grid, set in the middle half
            // of its cell at the terrain height of its centre. Face 0 is the roof, faces 1 and 2
            // are the walls at fixed x, and faces 3 and 4 are those at fixed y.
            double cell = size / BUILDINGS_PER_SIDE, side = cell * 0.5, height = size * 0.2 * (0.3 + 0.7 * ((b * 7) % 10) / 10.0);
            double bx = (b % BUILDINGS_PER_SIDE) * cell + cell * 0.25, by = (b / BUILDINGS_PER_SIDE) * cell + cell * 0.25;
            double base = terrainHeight(bx + side * 0.5, by + side * 0.5);
            double s = unit(seed, i, 5) * side, t = unit(seed, i, 6);
            int face = int(unit(seed, i, 7) * 5);
            x = bx + (face == 1 ? 0.0 : face == 2 ? side : s);
            y = by + (face == 3 ? 0.0 : face == 4 ? side : face == 0 ? t * side : s);
            if (face == 1 || face == 2) y = by + t * side;
            z = face == 0 ? base + height : base + t * height;
            // Keeps every building point inside bounds().
            z = std::min(z, box[5] - origin[2]);
            cls = 6;  // building
        }
    }
    xyz[0] = origin[0] + x;
    xyz[1] = origin[1] + y;
    xyz[2] = origin[2] + z;
    a[0] = (unsigned char)(64 + int(x / size * 191));
    a[1] = (unsigned char)(64 + int(y / size * 191));
    // The 1e-9 floor avoids dividing by zero when the size is zero.
    a[2] = (unsigned char)(int(z / std::max(box[5] - box[2], 1e-9) * 255) & 255);
    a[3] = (unsigned char)(mix(seed ^ uint64_t(i)) & 255);
    a[4] = cls;
}

int64_t SyntheticCloud::generate(int64_t first, int64_t n, double* xyz, char* attributes) const {
    if (first < 0) first = 0;
    // A negative n writes nothing. Example: with 100 points, first 90 and n 20, points 90 to 99
    // are written and 10 is returned.
    int64_t end = std::min(total, first + std::max<int64_t>(n, 0));
    for (int64_t i = first; i < end; ++i)
        point(i, xyz + 3 * (i - first), reinterpret_cast<unsigned char*>(attributes) + 5 * (i - first));
    return std::max<int64_t>(end - first, 0);
}

void SyntheticCloud::feed(int threads, const std::function<void(const double*, const char*, int)>& sink,
                          int chunk) const {
    threads = std::max(threads, 1);
    chunk = std::max(chunk, 1);
    // Thread t takes [t * share, (t + 1) * share), clipped to the count: 10 points on 4 threads
    // give 0-3, 3-6, 6-9 and 9-10. Each thread reuses its own buffers, so sink is called from
    // several threads at once and sees a chunk only until it returns.
    const int64_t share = (total + threads - 1) / threads;
    std::vector<std::thread> feeders;
    for (int t = 0; t < threads; ++t)
        feeders.emplace_back([this, &sink, t, share, chunk] {
            std::vector<double> xyz(size_t(chunk) * 3);
            std::vector<char> attributes(size_t(chunk) * 5);
            const int64_t end = std::min(total, (t + 1) * share);
            for (int64_t first = t * share; first < end; first += chunk) {
                int64_t n = generate(first, std::min<int64_t>(chunk, end - first), xyz.data(), attributes.data());
                sink(xyz.data(), attributes.data(), int(n));
            }
        });
    for (auto& f : feeders) f.join();
}
