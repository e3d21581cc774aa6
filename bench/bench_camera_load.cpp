// Camera job time over a 100,000-node tree, and the rate at which the disk
// pool fills GPU batches for a fully visible 20-million-point file (versions
// 17 and 18), with all the pool's threads.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "load/CameraJob.h"
#include "support/CacheRecorder.h"
#include "support/KtrFixtureWriter.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"
#include "tree/KTRNode.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double threadCpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::vector<KtrFixtureWriter::Point> randomPoints(std::mt19937_64& rng, const double box[6], int count) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<KtrFixtureWriter::Point> points(count);
    for (auto& p : points) {
        p.x = u(rng) * (box[3] - box[0]);
        p.y = u(rng) * (box[4] - box[1]);
        p.z = u(rng) * (box[5] - box[2]);
        p.r = static_cast<uint8_t>(rng());
        p.g = static_cast<uint8_t>(rng());
        p.b = static_cast<uint8_t>(rng());
        p.intensity = static_cast<uint8_t>(rng());
        p.cls = static_cast<uint8_t>(rng() % 16);
    }
    return points;
}

// A camera that sees the whole cube [0, side]^3 from outside.
LoadFixtures::Camera overview(double side) {
    return LoadFixtures::lookAt({side / 2, -1.5 * side, side / 2}, {side / 2, side / 2, side / 2}, 60.0, 100 * side);
}

int openEverythingVisible(const TempFile& file) {
    const int id = loadPointCloudFile(file.widePath().c_str());
    if (id >= 0) LoadFixtures::setDetail(id, 100);
    return id;
}

// Times the camera job of window 0 with its stored camera; before each job
// (untimed) `prepare` runs and the disk pool is drained.
void timeJobs(int runs, const char* what, size_t visible, const std::function<void()>& prepare) {
    std::vector<double> times, cpu;
    for (int i = 0; i < runs; ++i) {
        prepare();
        PointNodes::diskPool.WaitAll();
        const auto t0 = Clock::now();
        const double cpu0 = threadCpuMs();
        CameraJob::run(0);
        cpu.push_back(threadCpuMs() - cpu0);
        times.push_back(msSince(t0));
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times) sum += t;
    std::printf("  %s, %zu nodes visible: %d jobs: mean %.2f ms, median %.2f ms, min %.2f ms, max %.2f ms"
                " (target <= 5)\n",
                what, visible, runs, sum / times.size(), times[times.size() / 2], times.front(), times.back());
    // Wall time counts the moments the shared machine takes the core away.
    std::printf("    thread CPU time: median %.2f ms, min %.2f ms\n", cpu[cpu.size() / 2], cpu.front());
}

void benchCameraJob(int runs, long nodes) {
    const double side = 1000.0;
    const double box[6] = {0, 0, 0, side, side, side};
    std::mt19937_64 rng(7);
    auto fill = [&rng](KtrFixtureWriter::Node& n, int, const double* b) { n.points = randomPoints(rng, b, 8); };
    TempFile file("camera.ktr", LoadFixtures::completeTree(17, box, nodes, fill).bytes());
    const int id = openEverythingVisible(file);
    if (id < 0) return;

    // A viewport wide enough in pixels that every node passes the size test.
    const LoadFixtures::Camera c = overview(side);
    const int viewSize = 100000;
    auto t0 = Clock::now();
    setCamera(0, c.view, c.projection, c.eye, viewSize, false, 60);
    cachePool.WaitAll();
    const double firstJob = msSince(t0);
    PointNodes::diskPool.WaitAll();
    const double allLoaded = msSince(t0);
    const size_t visible = LoadFixtures::nodesVisibleIn(id, 0).size();

    std::printf("camera job, %ld nodes:\n", nodes);
    std::printf("  first job (queues every load): %.2f ms; all loads done after %.1f ms\n", firstJob, allLoaded);
    timeJobs(runs, "every node visible, nothing to load", visible, [] {});
    // Every thousandth node loses its data (and so its visibility), as if it
    // had just come into view: each job walks down to 100 nodes and queues
    // their loads.
    timeJobs(runs, "every node visible, 100 to load", visible, [id, nodes] {
        for (long index = 500; index < nodes; index += 1000) LoadFixtures::node(id, index)->unload(false);
    });
    closePointCloud(id);
    LoadFixtures::drainPools();
}

// About 20 million points in 1023 nodes, each node's points spread over its
// box as a builder would leave them at its level.
TempFile makeFillFile(int version, long long* totalPoints) {
    const double side = 1000.0;
    const double box[6] = {0, 0, 0, side, side, side};
    const long nodes = 1023;
    const int perNode = 19551;
    std::mt19937_64 rng(11);
    long long total = 0;
    auto fill = [&](KtrFixtureWriter::Node& n, int, const double* b) {
        const auto points = randomPoints(rng, b, perNode);
        std::vector<uint8_t> data;
        int records = 0;
        if (version == 18) {
            n.cellField = 10;  // cell 0.001: every index of a 1000-unit box fits in 21 bits
            data = KtrFixtureWriter::v18Stream(points, 0.001, &records);
        } else {
            n.bytesPerPoint = 14;  // sides up to 1600: three bytes a coordinate
            data.reserve(points.size() * 14);
            for (const auto& p : points) {
                const auto r = KtrFixtureWriter::v17Record(p, 3);
                data.insert(data.end(), r.begin(), r.end());
            }
            records = perNode;
        }
        n.rawData = std::move(data);
        n.pointCount = n.originalPointCount = static_cast<uint16_t>(records);
        total += records;
    };
    const KtrFixtureWriter w = LoadFixtures::completeTree(version, box, nodes, fill);
    *totalPoints = total;
    return TempFile(version == 18 ? "fill18.ktr" : "fill17.ktr", w.bytes());
}

void benchFill(int version, double target) {
    long long total = 0;
    const auto t0 = Clock::now();
    const TempFile file = makeFillFile(version, &total);
    std::printf("version %d: %lld points in 1023 nodes (file written in %.1f s)\n", version, total,
                msSince(t0) / 1000.0);
    const double side = 1000.0;
    const LoadFixtures::Camera c = overview(side);
    std::vector<double> rates;
    for (int run = 0; run < 4; ++run) {
        const int id = openEverythingVisible(file);
        if (id < 0) return;
        CacheRecorder::clear();
        const auto start = Clock::now();
        setCamera(0, c.view, c.projection, c.eye, 100000, true, 60);
        const double ms = msSince(start);
        const long long loaded = CacheRecorder::loadedPoints();
        const double rate = loaded / (ms / 1000.0) / 1e6;
        std::printf("  run %d: %lld points loaded in %.1f ms: %.1f Mpts/s%s\n", run, loaded, ms, rate,
                    loaded == total ? "" : " (NOT ALL LOADED)");
        rates.push_back(rate);
        closePointCloud(id);
        LoadFixtures::drainPools();
    }
    std::sort(rates.begin(), rates.end());
    std::printf("  version %d fill rate with %d disk threads: best %.1f, median %.1f Mpts/s (target %.0f)\n",
                version, PointNodes::diskPool.getThreadCount(), rates.back(), rates[rates.size() / 2], target);
}

}  // namespace

// No argument: everything; "camera", "fill17" or "fill18": that part only.
// A second argument sets the number of timed camera jobs (default 50), a
// third the camera tree's node count (default 100,000).
int main(int argc, char** argv) {
    const ProgramArguments args(argc, argv, "[all|camera|fill17|fill18] [runs] [nodes]");
    args.atMost(3);
    std::string part = args.choice(0, "all", {"all", "camera", "fill17", "fill18"});
    if (part == "all") part.clear();
    CacheRecorder::install(false);
    const int runs = static_cast<int>(args.integer(1, 50, 1, 1000000));
    const long nodes = static_cast<long>(args.integer(2, 100000L, 1, 1000000000L));
    if (part.empty() || part == "camera") benchCameraJob(runs, nodes);
    if (part.empty() || part == "fill17") benchFill(17, 200);
    if (part.empty() || part == "fill18") benchFill(18, 100);
    return 0;
}
