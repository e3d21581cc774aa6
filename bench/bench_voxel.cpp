// Voxel models: the camera job over a 1-million-node model whose drawn set
// does not change, against the point-tree walk over as many nodes; the
// rebuild of 100,000 instances against a plain loop writing the same
// records; and voxel addPoints from 4 threads against 1.

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include <glm/gtc/type_ptr.hpp>

#include "core/EnginePools.h"
#include "load/Frustum.h"
#include "settings/ClipBox.h"
#include "support/KxmFixtureWriter.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"
#include "support/VoxelFeed.h"
#include "tree/KTR.h"
#include "tree/KTRNode.h"
#include "tree/KXMNode.h"
#include "tree/PointClouds.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts only the CPU time the calling thread has used, in milliseconds, so a feeder that waits
// for a core adds nothing; the add-points bench sums it over all feeders.
double threadCpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Wall time since t0, in milliseconds.
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Median of `runs` timings of fn, in ms.
double median(int runs, const std::function<void()>& before, const std::function<void()>& fn) {
    // before() runs outside the timed span, so any reset it does costs nothing. The result is
    // times[size / 2] of the sorted list: with 15 runs the 8th smallest, and with 4 runs index 2,
    // the upper of the two middle times.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        before();
        const auto t0 = Clock::now();
        fn();
        times.push_back(msSince(t0));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Holds mutex_ shared only while the cloud is found and its root read; returns null for an id with
// no cloud.
KTRInterface* rootOf(int id) {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    PointCloud* cloud = findPointCloud(id);
    return cloud ? cloud->getKTR()->getRootNode().get() : nullptr;
}

// Flushes standard output first so lines already printed are written before the load runs.
int open(const TempFile& file) {
    std::fflush(stdout);
    return loadPointCloudFile(file.widePath().c_str());
}

// Every node of the cube [0, side]^3 in view and large enough on screen.
struct View {
    // Six planes of four coefficients each, filled by Frustum::extractPlanes.
    double planes[24];
    glm::dvec4 eye;
    ClipBox clip;
    // The eye is 1.5 × side in front of the cube's near face and looks at its centre, so the far
    // face is 2.5 × side away, far inside the far distance of 100 × side.
    explicit View(double side) {
        const LoadFixtures::Camera c =
            LoadFixtures::lookAt({side / 2, -1.5 * side, side / 2}, {side / 2, side / 2, side / 2}, 60.0, 100 * side);
        Frustum::extractPlanes(glm::make_mat4(c.projection) * glm::make_mat4(c.view), planes);
        eye = glm::dvec4(c.eye[0], c.eye[1], c.eye[2], 1.0);
    }
    // Only detail varies between callers; every other argument is fixed, so both models are walked
    // under the same settings.
    void walk(KTRInterface* root, double detail) {
        root->checkVisibility(0, planes, eye, 100000000, detail, 0.5f, clip, true, false);
    }
};

void benchCameraJob(int runs) {
    // 2^20 − 1 = 1,048,575 nodes.
    const long nodes = (1L << 20) - 1;
    const double side = 1000.0;
    const double box[6] = {0, 0, 0, side, side, side};
    View view(side);

    TempFile model("camera.kxm", KxmFixtureWriter::completeTree(box, nodes).bytes());
    const int voxels = open(model);
    auto* kxm = dynamic_cast<KXMNode*>(rootOf(voxels));
    view.walk(kxm, 100);  // builds the instances once
    // Each timed walk starts from the state the untimed walk above left, so the drawn set is the
    // same in every run.
    const double voxelJob = median(runs, [] {}, [&] { view.walk(kxm, 100); });
    int drawn = 0;
    {
        // The drawn count is read under the batch's mutex, as the rebuild bench also does for the
        // batch's data.
        GPUBatch& batch = kxm->getGPUBatch(0);
        std::lock_guard<std::mutex> lock(batch.mutex);
        drawn = batch.load;
    }

    // Each point-tree node gets one default point, so the point walk visits as many nodes as the
    // voxel model with next to no point data.
    auto fill = [](KtrFixtureWriter::Node& n, int, const double*) {
        KtrFixtureWriter::Point p;
        n.points = {p};
    };
    TempFile points("camera.ktr", LoadFixtures::completeTree(17, box, nodes, fill).bytes());
    const int pointId = open(points);
    KTRInterface* pointRoot = rootOf(pointId);
    // Untimed warm-up walk, like the one over the voxel model.
    view.walk(pointRoot, 100);
    const double pointWalk = median(runs, [] {}, [&] { view.walk(pointRoot, 100); });
    std::printf("camera job, %ld nodes, every node visible (%d voxels drawn), unchanged set: voxel model "
                "median %.2f ms, point-tree walk median %.2f ms: ratio %.2f (target <= 1)\n",
                nodes, drawn, voxelJob, pointWalk, voxelJob / pointWalk);
    closePointCloud(voxels);
    closePointCloud(pointId);
}

void benchRebuild(int runs) {
    // For a complete binary tree, 2 × 100,000 − 1 = 199,999.
    const long nodes = 199999;  // 100,000 leaves
    const double box[6] = {0, 0, 0, 1000, 1000, 1000};
    View view(1000);
    TempFile model("rebuild.kxm", KxmFixtureWriter::completeTree(box, nodes).bytes());
    const int id = open(model);
    auto* kxm = dynamic_cast<KXMNode*>(rootOf(id));
    view.walk(kxm, 100);
    GPUBatch& batch = kxm->getGPUBatch(0);
    std::vector<unsigned char> records;
    {
        std::lock_guard<std::mutex> lock(batch.mutex);
        // The bytes of the first build, kept to compare against the timed rebuilds and to feed the
        // plain loop.
        records.assign(batch.data, batch.data + batch.byteSize);
    }
    // Each record is 32 bytes: six floats in bytes 0–23, a 4-byte colour in 24–27, and bytes
    // 28–31, which the plain loop writes as zero.
    const size_t count = records.size() / 32;
    // The same records as plain fields, for the plain loop.
    std::vector<float> fields(count * 6);
    std::vector<uint32_t> colours(count);
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(&fields[6 * i], &records[32 * i], 24);
        std::memcpy(&colours[i], &records[32 * i + 24], 4);
    }
    // Clearing ready happens before each run and is not timed; only cache(0) is.
    const double rebuild = median(runs, [&] { batch.ready.store(false); }, [&] { kxm->cache(0); });
    bool same = false;
    {
        std::lock_guard<std::mutex> lock(batch.mutex);
        // True only if the last rebuild left as many bytes as the first build, all equal.
        same = size_t(batch.byteSize) == records.size() && std::memcmp(batch.data, records.data(), records.size()) == 0;
    }
    std::unique_ptr<unsigned char[]> sink;
    // Freeing the previous buffer happens in before(), so each timed run pays for one allocation
    // and the writes, not for a free.
    const double plain = median(runs, [&] { sink.reset(); }, [&] {
        sink.reset(new unsigned char[count * 32]);
        unsigned char* out = sink.get();
        for (size_t i = 0; i < count; ++i, out += 32) {
            std::memcpy(out, &fields[6 * i], 24);
            std::memcpy(out + 24, &colours[i], 4);
            out[28] = out[29] = out[30] = out[31] = 0;
        }
    });
    std::printf("rebuilding %zu instances: median %.3f ms; plain loop writing the same records: median %.3f ms: "
                "ratio %.2f (target <= 3)%s\n",
                count, rebuild, plain, rebuild / plain, same ? "" : " (RECORDS DIFFER)");
    closePointCloud(id);
}

void benchAddPoints(int runs, const double box[6], float voxelSize) {
    const int n = 4000000;
    // Four million random points in the box, drawn from seed 17.
    const VoxelFeed feed = VoxelFeed::random(box, n, 17);
    TempFile out("threads.kxm", {});
    // createKTR discards the previous build (freeing its tree): not timed.
    auto create = [&] { VoxelFeed::create(out, box, 2, voxelSize, n); };
    double cpuMs = 0;
    std::mutex cpuMutex;
    auto feedWith = [&](int threads) {
        std::vector<std::thread> feeders;
        // Each thread feeds share points and the last one also takes the remainder: 4,000,000 on 4
        // threads gives 1,000,000 each; 10 points on 4 threads would give 2, 2, 2 and 4.
        const size_t share = feed.size() / size_t(threads);
        for (int t = 0; t < threads; ++t) {
            const size_t first = share * size_t(t), last = t + 1 == threads ? feed.size() : first + share;
            feeders.emplace_back([&feed, first, last, &cpuMs, &cpuMutex] {
                const double cpu0 = threadCpuMs();
                // Points go in chunks of 10,000, and the last chunk of a range is cut to what is
                // left.
                for (size_t at = first; at < last; at += 10000) feed.feed(at, std::min<size_t>(10000, last - at));
                std::lock_guard<std::mutex> lock(cpuMutex);
                // cpuMs adds up over all threads and all runs, under cpuMutex, so the sums below
                // divided by runs are the mean CPU time per run for all feeders together.
                cpuMs += threadCpuMs() - cpu0;
            });
        }
        for (auto& t : feeders) t.join();
    };
    // Reset so the 1-thread mean holds only the 1-thread runs, as the reset before the 4-thread
    // runs does for those.
    cpuMs = 0;
    const double one = median(runs, create, [&] { feedWith(1); });
    const double cpuOne = cpuMs / runs;
    cpuMs = 0;
    const double four = median(runs, create, [&] { feedWith(4); });
    const double cpuFour = cpuMs / runs;
    // Runs once, after the last timed run of both thread counts.
    cancelKTR();
    // The box volume over one voxel's volume: the dense box gives 100³ = 1,000,000, the sparse one
    // 1000 × 1000 × 100 = 100,000,000.
    const double voxels = (box[3] - box[0]) * (box[4] - box[1]) * (box[5] - box[2]) / std::pow(voxelSize, 3);
    std::printf("voxel addPoints, %d points, about %.0f voxels of side %g: 1 thread median %.1f ms, "
                "4 threads median %.1f ms: speed-up %.2f (target >= 2)\n",
                n, voxels, voxelSize, one, four, one / four);
    // On a busy machine the 4 threads may not get 4 cores: the CPU time all
    // feeding threads spent tells whether the work itself grew.
    std::printf("  feeding threads' CPU time, mean of the runs: 1 thread %.1f ms, 4 threads %.1f ms in all\n", cpuOne,
                cpuFour);
}

}  // namespace

// No argument: everything; "camera", "rebuild" or "add": that part only. A
// second argument sets the number of timed runs (default 15).
int main(int argc, char** argv) {
    const ProgramArguments args(argc, argv, "[all|camera|rebuild|add] [runs]");
    args.atMost(2);
    std::string part = args.choice(0, "all", {"all", "camera", "rebuild", "add"});
    // From here an empty part means every part.
    if (part == "all") part.clear();
    // Default 15 runs; a value from 1 to 1,000,000 is accepted.
    const int runs = static_cast<int>(args.integer(1, 15, 1, 1000000));
    std::printf("(medians of %d runs; the machine is shared)\n", runs);
    if (part.empty() || part == "camera") benchCameraJob(runs);
    if (part.empty() || part == "rebuild") benchRebuild(runs);
    const double dense[6] = {0, 0, 0, 100, 100, 100}, sparse[6] = {0, 0, 0, 1000, 1000, 100};
    // The add bench uses a third of the runs, at least 3: 15 gives 5 and 4 gives 3.
    if (part.empty() || part == "add" || part == "add-dense") benchAddPoints(std::max(3, runs / 3), dense, 1.0f);
    if (part.empty() || part == "add" || part == "add-sparse") benchAddPoints(std::max(3, runs / 3), sparse, 1.0f);
    return 0;
}
