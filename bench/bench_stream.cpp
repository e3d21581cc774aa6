// Streaming against local reading: the time for the engine's load jobs to
// load every node of a 5-million-point file served over loopback HTTP,
// beside the same file memory-mapped locally, printed as a ratio.
//
// Both clouds are loaded through the camera job and the disk pool with a
// camera that shows every node; each run starts with the tree unloaded. The
// server has every node reply encoded before the runs, so the streamed time
// is the client's (requests, transfer, copies), not the test server's
// decoder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "core/Cores.h"
#include "support/LoadFixtures.h"
#include "support/StreamingFixture.h"
#include "tree/KTRNode.h"

namespace {

constexpr int LEVELS = 9;                 // 511 nodes
constexpr int POINTS_PER_NODE = 9785;     // 5,000,135 points in all
constexpr int RUNS = 5;
// So large that every node passes the screen-size test.
constexpr int VIEW_SIZE = 1 << 20;

int loadedNodes(int id) {
    int n = 0;
    for (int i = 0, count = LoadFixtures::nodeCount(id); i < count; ++i)
        n += LoadFixtures::node(id, i)->getGPUBatch(0).holdsData();
    return n;
}

// Median seconds of RUNS cold loads of every node of cloud id (the only
// enabled cloud).
double timeLoads(int id, int* nodesLoaded) {
    std::vector<double> seconds;
    for (int run = 0; run < RUNS; ++run) {
        LoadFixtures::node(id, 0)->unload(true);
        const auto start = std::chrono::steady_clock::now();
        StreamingFixture::viewEverything(true, VIEW_SIZE);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        *nodesLoaded = loadedNodes(id);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    ProgramArguments(argc, argv, "(no arguments)").atMost(0);
    std::printf("Writing a %d-node file of %lld points...\n", (1 << LEVELS) - 1,
                static_cast<long long>((1 << LEVELS) - 1) * POINTS_PER_NODE);
    std::fflush(stdout);
    StreamingFixture fixture(17, LEVELS, POINTS_PER_NODE);
    fixture.handler().precomputeNodes();
    LoopbackServer& server = fixture.server();

    const int local = loadPointCloudFile(fixture.file().widePath().c_str());
    const int streamed = loadPointCloudNetwork(fixture.url().c_str());
    if (local < 0 || streamed < 0) {
        std::printf("cannot open the clouds\n");
        return 1;
    }
    const int nodes = LoadFixtures::nodeCount(local);
    int localLoaded = 0, streamedLoaded = 0;
    setEnabled(streamed, false);
    const double localSeconds = timeLoads(local, &localLoaded);
    LoadFixtures::node(local, 0)->unload(true);
    setEnabled(local, false);
    setEnabled(streamed, true);
    server.clearRequests();
    const double streamedSeconds = timeLoads(streamed, &streamedLoaded);
    const size_t requests = server.targets().size();

    const long long points = getPointCount(local);
    std::printf("\nbench_stream: %lld points, %d nodes, %d hardware threads, median of %d cold loads\n", points,
                nodes, hardwareThreads(), RUNS);
    std::printf("  local (memory map):   %8.1f ms  %7.1f Mpoints/s  (%d of %d nodes loaded)\n", localSeconds * 1e3,
                points / localSeconds / 1e6, localLoaded, nodes);
    std::printf("  streamed (HTTP):      %8.1f ms  %7.1f Mpoints/s  (%d of %d nodes loaded, %zu requests a run)\n",
                streamedSeconds * 1e3, points / streamedSeconds / 1e6, streamedLoaded, nodes, requests / RUNS);
    std::printf("  streamed / local:     %8.2f x  (target: at most 3)\n", streamedSeconds / localSeconds);
    reset();
    return 0;
}
