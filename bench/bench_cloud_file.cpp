// Cloud files against the other sources, on one 5-million-point file:
//   cold: opening the file (loadPointCloudNimbrel with the content server's
//   URL) and loading every node through a cloud file
//   (ranged HTTPS reads of a loopback content server, empty node cache, new
//   connections) beside loadPointCloudNetwork of the same file from a
//   loopback HTTPS streaming server;
//   warm: loading every node again from the node block cache beside the
//   same file memory-mapped locally, with the requests the warm load sent.
// Every load runs through the camera job and the disk pool with a camera
// that shows every node, one cloud open at a time. Medians of RUNS runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "core/Cores.h"
#include "net/DataCache.h"
#include "net/Network.h"
#include "net/RangedReadPool.h"
#include "support/BenchFixtures.h"
#include "support/ContentServer.h"
#include "support/LoadFixtures.h"
#include "support/StreamingFixture.h"
#include "tree/KTRNode.h"

namespace {

constexpr int LEVELS = 9;              // 511 nodes
constexpr int POINTS_PER_NODE = 9785;  // 5,000,135 points in all
constexpr int RUNS = 5;
constexpr int VIEW_SIZE = 1 << 20;     // every node passes the screen-size test

using Clock = std::chrono::steady_clock;

int loadedNodes(int id) {
    int n = 0;
    for (int i = 0, count = LoadFixtures::nodeCount(id); i < count; ++i)
        n += LoadFixtures::node(id, i)->getGPUBatch(0).holdsData();
    return n;
}

// Median seconds of RUNS cold opens and full loads; prepare runs before each
// (untimed), open is timed with the load. The cloud is closed after each.
double coldRuns(const std::function<void()>& prepare, const std::function<int()>& open, int* loaded) {
    std::vector<double> seconds;
    for (int run = 0; run < RUNS; ++run) {
        prepare();
        int id = -1;
        seconds.push_back(BenchFixtures::secondsOf([&] {
            id = open();
            StreamingFixture::viewEverything(true, VIEW_SIZE);
        }));
        *loaded = id < 0 ? -1 : loadedNodes(id);
        closePointCloud(id);
    }
    return BenchFixtures::median(seconds);
}

// Median seconds of RUNS reloads of every node of an open cloud.
double warmRuns(int id, int* loaded) {
    std::vector<double> seconds;
    for (int run = 0; run < RUNS; ++run) {
        LoadFixtures::node(id, 0)->unload(true);
        seconds.push_back(BenchFixtures::secondsOf([] { StreamingFixture::viewEverything(true, VIEW_SIZE); }));
        *loaded = loadedNodes(id);
    }
    return BenchFixtures::median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
    ProgramArguments(argc, argv, "(no arguments)").atMost(0);
    const int nodes = (1 << LEVELS) - 1;
    std::printf("Writing a %d-node file of %lld points...\n", nodes, static_cast<long long>(nodes) * POINTS_PER_NODE);
    std::fflush(stdout);
    StreamingFixture streaming(17, LEVELS, POINTS_PER_NODE, LoopbackServer::Scheme::Https);
    streaming.handler().precomputeNodes();
    const std::vector<uint8_t> bytes = streaming.file().read();

    // Each HTTPS server has its own test authority; a pool trusts the one
    // set when it is made, so the streaming pools are made while that one is.
    int streamedLoaded = 0;
    const double streamedCold = coldRuns([&] { Network::setExtraTrustedCertificates(streaming.server().authorityFile()); },
                                         [&] { return loadPointCloudNetwork(streaming.url().c_str()); },
                                         &streamedLoaded);

    ContentServer content;
    content.put("/bench.ktr", bytes);
    const std::string url = content.signedUrl("/bench.ktr");
    // Opened as a host does, by the content server's own https URL.
    const std::wstring wideUrl(url.begin(), url.end());
    int cloudLoaded = 0;
    size_t coldRequests = 0;
    const double cloudCold = coldRuns(
        [&] {
            dataCache.Clear();
            RangedReadPool::reset();
            content.clearRequests();
        },
        [&] {
            const int id = loadPointCloudNimbrel(wideUrl.c_str());
            return id;
        },
        &cloudLoaded);
    coldRequests = content.requestCount();

    // Warm: the cache holds every block from the last cold run.
    const int cloud = loadPointCloudNimbrel(wideUrl.c_str());
    int warmLoaded = 0;
    StreamingFixture::viewEverything(true, VIEW_SIZE);
    content.clearRequests();
    const double cloudWarm = warmRuns(cloud, &warmLoaded);
    const size_t warmRequests = content.requestCount();
    closePointCloud(cloud);

    const int local = loadPointCloudFile(streaming.file().widePath().c_str());
    int localLoaded = 0;
    const double localWarm = warmRuns(local, &localLoaded);
    closePointCloud(local);

    const double points = double(nodes) * POINTS_PER_NODE;
    std::printf("\nbench_cloud_file: %.0f points, %d nodes, %d hardware threads, median of %d runs\n", points, nodes,
                hardwareThreads(), RUNS);
    std::printf("  cold open + load, streamed (HTTPS):   %8.1f ms  (%d nodes loaded)\n", streamedCold * 1e3,
                streamedLoaded);
    std::printf("  cold open + load, cloud file (HTTPS): %8.1f ms  (%d nodes loaded, %zu requests a run)\n",
                cloudCold * 1e3, cloudLoaded, coldRequests);
    std::printf("  cloud / streamed:                     %8.2f x  (target: at most 1.3)\n", cloudCold / streamedCold);
    std::printf("  warm reload, local (memory map):      %8.1f ms  (%d nodes loaded)\n", localWarm * 1e3, localLoaded);
    std::printf("  warm reload, cloud file (cache):      %8.1f ms  (%d nodes loaded, %zu requests in %d runs)\n",
                cloudWarm * 1e3, warmLoaded, warmRequests, RUNS);
    std::printf("  cache / local:                        %8.2f x  (target: at most 1.5)\n", cloudWarm / localWarm);
    reset();
    return 0;
}
