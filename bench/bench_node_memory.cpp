// Memory an open tree's nodes take, and the camera call over a tree of
// empty nodes: a valid file of NODES empty nodes (default 4,000,000, a
// 56 MB file) is opened, then one camera that sees it whole is reported
// with waitForCache, so every node is walked and loaded. Prints the
// resident memory the open and the camera call added, bytes per node, and
// the times of the open, the camera call and the close.
// Usage: bench_node_memory [NODES]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

long long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
    const ProgramArguments args(argc, argv, "[nodes]");
    args.atMost(1);
    const long nodes = static_cast<long>(args.integer(0, 4000000L, 1, 1000000000L));
    const double side = 1000.0;
    const double box[6] = {0, 0, 0, side, side, side};
    std::string path;
    {
        // The fixture's own memory is gone before the open is measured.
        KtrFixtureWriter tree =
            LoadFixtures::completeTree(17, box, nodes, [](KtrFixtureWriter::Node&, int, const double*) {});
        tree.header().pointCount = 1;  // a valid header names at least one point
        static TempFile file("empty-nodes.ktr", tree.bytes());
        path = file.path();
    }
    const std::wstring wide(path.begin(), path.end());
    const long long before = residentBytes();
    auto t0 = Clock::now();
    const int id = loadPointCloudFile(wide.c_str());
    const double openMs = msSince(t0);
    if (id < 0) {
        std::printf("the file was refused\n");
        return 1;
    }
    const long long opened = residentBytes();
    const LoadFixtures::Camera c =
        LoadFixtures::lookAt({side / 2, -1.5 * side, side / 2}, {side / 2, side / 2, side / 2}, 60.0, 100 * side);
    t0 = Clock::now();
    setCamera(0, c.view, c.projection, c.eye, 1000, true, 60.0);
    const double cameraMs = msSince(t0);
    const long long walked = residentBytes();
    t0 = Clock::now();
    closePointCloud(id);
    const double closeMs = msSince(t0);
    std::printf("nodes %ld\n", nodes);
    std::printf("open: %.0f ms, %.1f MB resident added, %.1f bytes per node\n", openMs, (opened - before) / 1e6,
                double(opened - before) / double(nodes));
    std::printf("camera call (all nodes loaded): %.0f ms, %.1f MB resident in all, %.1f bytes per node\n", cameraMs,
                (walked - before) / 1e6, double(walked - before) / double(nodes));
    std::printf("close: %.0f ms\n", closeMs);
    shutdownEngine();
    return 0;
}
