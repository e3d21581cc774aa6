// Mesh collision speed: 1,000 triangles against a cloud of 10 million
// points built by the engine's builder (rolling terrain), through
// doMeshCollision, against a single-threaded brute force that tests the same
// sampled points (every 5th point of every node the mesh test samples) with
// the same prisms, without pruning by bounding spheres. Also times a cloud
// against a copy of itself moved by half its size.
//
// Each triangle lies flat around a sampled point, at that point's height,
// so every triangle has hits. The engine's and the brute force's hit counts
// are printed side by side: they must agree.
//
// Usage: bench_collision [points] [triangles] [runs]
//   (default 10000000 1000 5; the engine's time is the median of the runs)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "edit/CollisionScenes.h"
#include "edit/TrianglePrism.h"
#include "support/BenchFixtures.h"
#include "support/SyntheticCloud.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool buildCloud(const std::string& path, int64_t points) {
    SyntheticCloud cloud(SyntheticCloud::Kind::Terrain, points, 1000.0, 5);
    const std::wstring wide(path.begin(), path.end());
    if (!createKTR(wide.c_str(), cloud.bounds(), points, 0, 0.0f)) return false;
    cloud.feed(4, [](const double* xyz, const char* attributes, int n) { addPoints(xyz, attributes, n); });
    indexKTR(0.0, 0.0001, 0.0, 1.0);
    ktrCache.WaitAll();
    return true;
}

long long bruteForce(const std::vector<glm::dvec3>& samples, const std::vector<double>& triangles) {
    long long hits = 0;
    for (size_t t = 0; t < triangles.size(); t += 9) {
        const TrianglePrism triangle(triangles.data() + t, glm::dmat4(1.0));
        if (!triangle.hasArea()) continue;
        const double h = std::min(0.01, 0.1 * triangle.largestVertexDistance());
        const std::vector<glm::dvec3> planes = triangle.makeClipBox(h).getClipPlanes();
        for (const glm::dvec3& p : samples) {
            bool inside = true;
            for (size_t i = 0; i < planes.size() && inside; i += 2) inside = glm::dot(p - planes[i + 1], planes[i]) <= 0.0;
            hits += inside;
        }
    }
    return hits;
}

}  // namespace

int main(int argc, char** argv) {
    const ProgramArguments args(argc, argv, "[points] [triangles] [runs]");
    args.atMost(3);
    const int64_t points = args.integer(0, 10000000, 1, 1000000000000LL);
    const int triangleCount = static_cast<int>(args.integer(1, 1000, 1, 100000000));
    const int runs = static_cast<int>(args.integer(2, 5, 1, 1000000));
    const fs::path dir = fs::temp_directory_path() / ("bench_collision_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "terrain.ktr").string();

    auto t0 = Clock::now();
    if (!buildCloud(path, points)) {
        std::printf("createKTR failed\n");
        return 1;
    }
    std::printf("built %lld points in %.1f s\n", (long long)points, secondsSince(t0));
    const std::wstring wide(path.begin(), path.end());
    const int id = loadPointCloudFile(wide.c_str());
    const int copy = loadPointCloudFile(wide.c_str());
    if (id < 0 || copy < 0) return 1;

    t0 = Clock::now();
    // Every 5th point of every node without two children, in world coordinates.
    const std::vector<glm::dvec3> samples = collision::meshSamples(id);
    std::printf("%zu sampled points of %lld in %d nodes (extracted in %.2f s)\n", samples.size(),
                (long long)getPointCount(id), getNodeCount(id), secondsSince(t0));

    // Flat triangles with legs of 10 around sampled points, at their height.
    const std::vector<double> triangles = collision::flatTrianglesAround(samples, triangleCount);

    const int maxPoints = 50000000;
    std::vector<double> out(3 * size_t(maxPoints));
    std::vector<double> times;
    long long engineHits = 0;
    for (int r = 0; r < runs; ++r) {
        t0 = Clock::now();
        engineHits = doMeshCollision(id, maxPoints, out.data(), triangles.data(), triangleCount, collision::IDENTITY);
        times.push_back(secondsSince(t0));
    }
    const double engine = BenchFixtures::median(times);
    std::printf("doMeshCollision, %d triangles, %d threads: median %.3f s of %d runs (min %.3f, max %.3f), %lld hits\n",
                triangleCount, MAX_CORES, engine, runs, *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), engineHits);

    t0 = Clock::now();
    const long long bruteHits = bruteForce(samples, triangles);
    const double brute = secondsSince(t0);
    std::printf("brute force, 1 thread, same samples and prisms: %.3f s, %lld hits\n", brute, bruteHits);
    std::printf("speed-up: %.1fx%s\n", brute / engine, bruteHits == engineHits ? "" : "  (HIT COUNTS DIFFER)");

    // A cloud against a copy of itself moved by half its size.
    const double half[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 500, 0, 0, 1};
    setPointCloudPosition(copy, half);
    times.clear();
    long long cloudHits = 0;
    for (int r = 0; r < runs; ++r) {
        t0 = Clock::now();
        cloudHits = doPointCloudCollision(id, copy, maxPoints, out.data());
        times.push_back(secondsSince(t0));
    }
    std::printf("doPointCloudCollision, overlapping halves: median %.3f s of %d runs, %lld hits\n",
                BenchFixtures::median(times), runs, cloudHits);

    shutdownEngine();
    fs::remove_all(dir);
    return 0;
}
