// Distance classification speed: 100 triangles against a cloud of 10
// million points built by the engine's builder (rolling terrain), through
// classifyPointsByDistance, against one single-threaded pass that reads,
// decodes, classifies and saves every node any triangle's prism touches,
// once, testing each point against the prisms of that node.
//
// Each triangle lies flat around a point of the cloud at its height, so
// every triangle classifies points. Both write the same classes (a point's
// class depends only on its distance from the last prism holding it), and
// the pass prints how many points it changed.
//
// Usage: bench_classification [points] [triangles] [runs]
//   (default 10000000 100 5; the engine's time is the median of the runs)

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "edit/CollisionScenes.h"
#include "edit/TrianglePrism.h"
#include "format/KTRNodeParser.h"
#include "support/BenchFixtures.h"
#include "support/SyntheticCloud.h"
#include "tree/KTR.h"
#include "tree/KTRNode.h"
#include "tree/PointClouds.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs alternate between two distances, so that every run changes classes
// and saves its nodes.
double maxDistanceOfRun(int run) { return run % 2 == 0 ? 1.0 : 0.5; }

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A prism as plain planes (outward normal, point) and its centre, tested
// without locks: the bench's clouds sit at the identity.
struct Slab {
    std::vector<glm::dvec3> planes;
    glm::dvec3 centre;
    bool contains(const glm::dvec3& q) const {
        for (size_t k = 0; k + 1 < planes.size(); k += 2)
            if (glm::dot(q - planes[k + 1], planes[k]) > 0.0) return false;
        return true;
    }
};

// The single-threaded pass: each touched node read, decoded once,
// classified by the prisms touching it (in triangle order), the changed
// points rewritten and the node saved, once.
long long decodePaintSave(KTRInterface& root, const std::vector<double>& triangles, double maxDistance,
                          long long* touched) {
    std::vector<ClipBox> prisms;
    std::vector<Slab> slabs;
    for (size_t t = 0; t < triangles.size(); t += 9) {
        prisms.push_back(TrianglePrism(triangles.data() + t, glm::dmat4(1.0)).makeClipBox(maxDistance));
        slabs.push_back({prisms.back().getClipPlanes(), prisms.back().getCentre()});
    }
    std::vector<KTRInterface*> nodes;
    root.populateNodeTreeList(&nodes);
    long long changed = 0;
    std::vector<unsigned char> data;
    std::vector<std::pair<int, std::array<unsigned char, 5>>> changes;
    for (KTRInterface* n : nodes) {
        auto* node = static_cast<KTRNode*>(n);
        double c[3];
        node->getNodeCenter(c);
        std::vector<const Slab*> near;
        for (size_t t = 0; t < prisms.size(); ++t)
            if (prisms[t].testIntersection(c[0], c[1], c[2], node->getRadius()) != 0) near.push_back(&slabs[t]);
        if (near.empty()) continue;
        ++*touched;
        std::lock_guard<std::mutex> lock(node->nodeMutex);
        if (!node->loadPointData(data)) continue;
        const double* box = node->getBoundingBox();
        const glm::dvec3 minimum(box[0], box[1], box[2]);
        const double scale = node->getVersion() == 18 ? 15.0 : 255.0;
        // Version 17 stores every record it was built with, of one size.
        const int original = std::max<int>(1, node->getOriginalPointCount());
        const int bytesPerPoint = int(node->getDiskSize() / uint32_t(original));
        KTRNodeParser codec(data.data(), data.size(), node->getFilter(), bytesPerPoint, node->getVersion());
        changes.clear();
        codec.decode(node->getPointCount(), true, [&](int i, double x, double y, double z, const unsigned char* a) {
            const glm::dvec3 q = minimum + glm::dvec3(x, y, z);
            std::array<unsigned char, 5> attributes{a[0], a[1], a[2], a[3], a[4]};
            for (const Slab* slab : near) {
                if (!slab->contains(q)) continue;
                const double d = glm::dot(q - slab->centre, slab->planes[0]);
                attributes[KTRPoint::CLASS] =
                    static_cast<unsigned char>(static_cast<long long>(std::fabs(d) / maxDistance * scale) & 0xFF);
            }
            if (attributes[KTRPoint::CLASS] != a[KTRPoint::CLASS]) changes.emplace_back(i, attributes);
        });
        for (const auto& change : changes) {
            codec.getPoint(change.first, true);
            codec.paintPoint(change.second.data(), change.first);
        }
        changed += static_cast<long long>(changes.size());
        if (!changes.empty()) node->savePointData(data);
    }
    return changed;
}

}  // namespace

int main(int argc, char** argv) {
    const ProgramArguments args(argc, argv, "[points] [triangles] [runs]");
    args.atMost(3);
    const int64_t points = args.integer(0, 10000000, 1, 1000000000000LL);
    const int triangleCount = static_cast<int>(args.integer(1, 100, 1, 100000000));
    const int runs = static_cast<int>(args.integer(2, 5, 1, 1000000));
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
    const std::vector<double> triangles = collision::flatTrianglesAround(samples, triangleCount);

    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        t0 = Clock::now();
        classifyPointsByDistance(triangles.data(), triangleCount, collision::IDENTITY, maxDistanceOfRun(r));
        times.push_back(secondsSince(t0));
    }
    const double engine = BenchFixtures::median(times);
    std::printf("classifyPointsByDistance, %d triangles, %d threads: median %.3f s of %d runs (min %.3f, max %.3f)\n",
                triangleCount, MAX_CORES, engine, runs, *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));

    std::vector<double> passes;
    long long touched = 0, painted = 0;
    for (int r = 0; r < runs; ++r) {
        touched = 0;
        t0 = Clock::now();
        painted = decodePaintSave(*pointClouds.front()->getKTR()->getRootNode(), triangles, maxDistanceOfRun(r + 1),
                                  &touched);
        passes.push_back(secondsSince(t0));
    }
    const double pass = BenchFixtures::median(passes);
    std::printf("one decode-paint-save pass, 1 thread, %lld touched nodes of %d: median %.3f s, %lld points changed\n",
                touched, getNodeCount(id), pass, painted);
    std::printf("engine / pass: %.2f (at most 1 wanted)\n", engine / pass);

    shutdownEngine();
    fs::remove_all(dir);
    return 0;
}
