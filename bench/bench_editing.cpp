// Editing against reading, on one cloud of about 10 million points (255
// nodes of 39,216), for each file version, all in one run:
//  - deleting half the points of every node (every other point selected)
//    against one single-threaded pass of getNodePoints over every node;
//  - painting every point (a colour tint over a sphere round the cloud, so
//    every node is painted whole) against the same pass;
//  - setting a class value on every point (all selected) against the same
//    pass.
// Each figure is the median of several runs (the machine is shared); the
// points are restored and selected again before every deletion, outside
// the timing. Then, on a cloud of 10,000,000 points in 2,047 nodes, the
// cost of an edit that declares many nodes: deleting every point and
// painting every point. Targets: deletion <= 1 x pass on version 18 and <= 1.5 x
// pass on version 17, painting a version-18 cloud <= 3 x pass, class values
// <= 1.5 x pass.

#include <cstdio>
#include <functional>
#include <vector>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "support/BenchFixtures.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"
#include "tree/KTRNode.h"

namespace {

constexpr int RUNS = 5;
constexpr int NODES = 255;
constexpr int POINTS_PER_NODE = 39216;

void run(int version) {
    TempFile file("bench_editing.ktr", BenchFixtures::spreadCloud(version, NODES, POINTS_PER_NODE).bytes());
    std::printf("version %d: ", version);
    std::fflush(stdout);
    const int id = loadPointCloudFile(file.widePath().c_str());
    if (id < 0) return;
    const long long total = getPointCount(id);
    const int nodes = getNodeCount(id);

    const double pass = BenchFixtures::decodePassMs(RUNS, id);

    const auto selectHalf = [&] {
        restorePointCloud(id);
        for (int n = 0; n < nodes; ++n) {
            KTRNode* node = LoadFixtures::node(id, n);
            std::vector<bool> bits(node->getPointCount());
            for (size_t i = 0; i < bits.size(); i += 2) bits[i] = true;
            node->setSelectionBits(bits);
        }
    };
    const double deletion = BenchFixtures::medianMs(RUNS, selectHalf, deleteSelectedPoints);
    const long long left = getPointCount(id);
    restorePointCloud(id);

    const unsigned char tint[3] = {200, 100, 50};
    const double sphere[4] = {200, 100, 50, 1000};
    const double painting = BenchFixtures::medianMs(RUNS, [&] { activateColourProcess(tint, 100, 50); },
                                     [&] { selectPointsByVolume(sphere, 4, false, false); });

    unsigned char nextClass = 5;
    const double classes = BenchFixtures::medianMs(RUNS, [] { selectAllPoints(); },
                                                   [&] { setLasValueOnSelectedPoints(nextClass++); });

    std::printf("%lld points in %d nodes (%lld left after deleting half)\n", total, nodes, left);
    std::printf("  getNodePoints pass, one thread:   %8.2f ms\n", pass);
    std::printf("  deleting half the points:         %8.2f ms  = %.3f x pass (target <= %s)\n", deletion,
                deletion / pass, version == 18 ? "1" : "1.5");
    std::printf("  painting every point:             %8.2f ms  = %.3f x pass (target <= 3 for version 18)\n",
                painting, painting / pass);
    std::printf("  class value on every point:       %8.2f ms  = %.3f x pass (target <= 1.5)\n", classes,
                classes / pass);
    closePointCloud(id);
}

// Many small nodes: each edit call declares and journals every one of them.
void runManyNodes(int version) {
    constexpr int MANY = 2047;
    TempFile file("bench_editing_many.ktr", BenchFixtures::spreadCloud(version, MANY, 10000000 / MANY).bytes());
    const int id = loadPointCloudFile(file.widePath().c_str());
    if (id < 0) return;
    const double deletion = BenchFixtures::medianMs(
        RUNS,
        [&] {
            restorePointCloud(id);
            selectAllPoints();
        },
        deleteSelectedPoints);
    restorePointCloud(id);
    const unsigned char tint[3] = {200, 100, 50};
    const double sphere[4] = {200, 100, 50, 1000};
    const double painting = BenchFixtures::medianMs(RUNS, [&] { activateColourProcess(tint, 100, 50); },
                                                    [&] { selectPointsByVolume(sphere, 4, false, false); });
    std::printf("version %d: %lld points in %d nodes\n", version, getPointCount(id), getNodeCount(id));
    std::printf("  deleting every point:             %8.2f ms\n", deletion);
    std::printf("  painting every point:             %8.2f ms\n", painting);
    closePointCloud(id);
}

}  // namespace

int main(int argc, char** argv) {
    ProgramArguments(argc, argv, "(no arguments)").atMost(0);
    run(17);
    run(18);
    runManyNodes(17);
    runManyNodes(18);
    shutdownEngine();
    return 0;
}
