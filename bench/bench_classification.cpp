// Distance classification speed: 100 triangles against a cloud of 10
// million points built by the engine's builder (rolling terrain), through
// classifyPointsByDistance, against one single-threaded pass that reads,
// decodes, classifies and saves every node any triangle's prism touches,
// once, testing each point against the prisms of that node.
//
// Each triangle lies flat around a point of the cloud at its height, so
// every triangle classifies points. Both write the same classes (a point's
// class depends only on its distance from the last prism holding it), and
// the changed point counts are printed side by side.
//
// Usage: bench_classification [points] [triangles] [runs]
//   (default 10000000 100 5; the engine's time is the median of the runs)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "edit/CollisionScenes.h"
#include "edit/TrianglePrism.h"
#include "format/KTRNodeParser.h"
#include "support/SyntheticCloud.h"
#include "tree/KTR.h"
#include "tree/KTRNode.h"
#include "tree/PointClouds.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double MAX_DISTANCE = 1.0;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The single-threaded pass: each touched node read, decoded, classified by
// the prisms touching it (in triangle order) and saved once.
long long decodePaintSave(KTRInterface& root, const std::vector<ClipBox>& prisms, long long* touched) {
    std::vector<KTRInterface*> nodes;
    root.populateNodeTreeList(&nodes);
    long long changed = 0;
    std::vector<unsigned char> data;
    for (KTRInterface* n : nodes) {
        auto* node = static_cast<KTRNode*>(n);
        double c[3];
        node->getNodeCenter(c);
        std::vector<const ClipBox*> near;
        for (const ClipBox& prism : prisms)
            if (prism.testIntersection(c[0], c[1], c[2], node->getRadius()) != 0) near.push_back(&prism);
        if (near.empty()) continue;
        ++*touched;
        std::lock_guard<std::mutex> lock(node->nodeMutex);
        if (!node->loadPointData(data)) continue;
        const double* box = node->getBoundingBox();
        const double scale = node->getVersion() == 18 ? 15.0 : 255.0;
        // Version 17 stores every record it was built with, of one size.
        const int original = std::max<int>(1, node->getOriginalPointCount());
        const int bytesPerPoint = int(node->getDiskSize() / uint32_t(original));
        KTRNodeParser codec(data.data(), data.size(), node->getFilter(), bytesPerPoint, node->getVersion());
        for (int i = 0; i < node->getPointCount(); ++i) {
            KTRPoint p = codec.getPoint(i, true);
            const double x = p.x + box[0], y = p.y + box[1], z = p.z + box[2];
            bool paint = false;
            for (const ClipBox* prism : near) {
                if (!prism->contains(x, y, z)) continue;
                const double d = prism->getDistanceFromPlane(glm::dvec4(x, y, z, 1.0));
                p.attributes[KTRPoint::CLASS] = static_cast<unsigned char>(
                    static_cast<long long>(std::fabs(d) / MAX_DISTANCE * scale) & 0xFF);
                paint = true;
            }
            if (!paint) continue;
            codec.paintPoint(p.attributes, i);
            ++changed;
        }
        node->savePointData(data);
    }
    return changed;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t points = argc > 1 ? std::atoll(argv[1]) : 10000000;
    const int triangleCount = argc > 2 ? std::atoi(argv[2]) : 100;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    const fs::path dir = fs::temp_directory_path() / ("bench_classification_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "terrain.ktr").string();
    const std::wstring wide(path.begin(), path.end());

    auto t0 = Clock::now();
    SyntheticCloud cloud(SyntheticCloud::Kind::Terrain, points, 1000.0, 7);
    if (!createKTR(wide.c_str(), cloud.bounds(), points, 0, 0.0f)) {
        std::printf("createKTR failed\n");
        return 1;
    }
    cloud.feed(4, [](const double* xyz, const char* attributes, int n) { addPoints(xyz, attributes, n); });
    indexKTR(0.0, 0.0001, 0.0, 1.0);
    ktrCache.WaitAll();
    std::printf("built %lld points in %.1f s\n", (long long)points, secondsSince(t0));
    const int id = loadPointCloudFile(wide.c_str());
    if (id < 0) return 1;

    // Flat triangles with legs of 10 around points of the cloud, at their height.
    const std::vector<glm::dvec3> samples = collision::meshSamples(id);
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<size_t> pick(0, samples.size() - 1);
    std::vector<double> triangles;
    std::vector<ClipBox> prisms;
    for (int t = 0; t < triangleCount; ++t) {
        const glm::dvec3 p = samples[pick(rng)];
        triangles.insert(triangles.end(), {p.x - 3, p.y - 3, p.z, p.x + 7, p.y - 3, p.z, p.x - 3, p.y + 7, p.z});
        prisms.push_back(TrianglePrism(triangles.data() + 9 * size_t(t), glm::dmat4(1.0)).makeClipBox(MAX_DISTANCE));
    }

    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        t0 = Clock::now();
        classifyPointsByDistance(triangles.data(), triangleCount, collision::IDENTITY, MAX_DISTANCE);
        times.push_back(secondsSince(t0));
    }
    const double engine = median(times);
    std::printf("classifyPointsByDistance, %d triangles, %d threads: median %.3f s of %d runs (min %.3f, max %.3f)\n",
                triangleCount, MAX_CORES, engine, runs, *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));

    std::vector<double> passes;
    long long touched = 0, painted = 0;
    for (int r = 0; r < runs; ++r) {
        touched = 0;
        t0 = Clock::now();
        painted = decodePaintSave(*pointClouds.front()->getKTR()->getRootNode(), prisms, &touched);
        passes.push_back(secondsSince(t0));
    }
    const double pass = median(passes);
    std::printf("one decode-paint-save pass, 1 thread, %lld touched nodes of %d: median %.3f s, %lld points painted\n",
                touched, getNodeCount(id), pass, painted);
    std::printf("engine / pass: %.2f (at most 1 wanted)\n", engine / pass);

    shutdownEngine();
    fs::remove_all(dir);
    return 0;
}
