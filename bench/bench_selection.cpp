// Selection against reading, on one cloud of about 2.5 million points (127
// nodes of 20,000), for each file version, all in one run:
//  - a sphere over the whole cloud with one class hidden (every point is
//    tested) against one single-threaded pass of getNodePoints over every
//    node;
//  - the same sphere without filters (the root is taken whole);
//  - paging 1 million selected points 10,000 at a time against one
//    getSelectedPoints call with max = 1 million.
// Each figure is the median of several runs (the machine is shared).
// Targets: filtered sphere <= 2 x getNodePoints pass, unfiltered sphere <=
// 0.1 x, paging <= 3 x one call.

#include <cstdio>
#include <functional>
#include <vector>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "support/BenchFixtures.h"
#include "support/LoadFixtures.h"
#include "support/TempFile.h"

namespace {

constexpr int RUNS = 7;
constexpr int NODES = 127;
constexpr int POINTS_PER_NODE = 20000;

double medianMs(const std::function<void()>& prepare, const std::function<void()>& work) {
    return BenchFixtures::medianMs(RUNS, prepare, work);
}

void run(int version) {
    TempFile file("bench_selection.ktr", BenchFixtures::spreadCloud(version, NODES, POINTS_PER_NODE).bytes());
    std::printf("version %d: ", version);
    std::fflush(stdout);
    const int id = loadPointCloudFile(file.widePath().c_str());
    if (id < 0) return;
    const long long total = getPointCount(id);

    const int nodes = getNodeCount(id);
    const double pass = BenchFixtures::decodePassMs(RUNS, id);

    const double sphere[4] = {200, 100, 50, 1000};
    unsigned char table[1024] = {};
    table[4 * 1 + 3] = 1;  // class 1 hidden
    setLasClassifications(table);
    const double filtered = medianMs(clearSelectedPoints, [&] { selectPointsByVolume(sphere, 4, false, false); });
    const long long filteredCount = getSelectedPointsCount();
    unsigned char none[1024] = {};
    setLasClassifications(none);
    const double whole = medianMs(clearSelectedPoints, [&] { selectPointsByVolume(sphere, 4, false, false); });

    const long long million = 1000000, page = 10000;
    std::vector<double> pageXyz(size_t(million) * 3);
    std::vector<char> pageAttributes(size_t(million) * 5);
    const double oneCall = medianMs([] {}, [&] {
        getSelectedPoints(pageXyz.data(), pageAttributes.data(), 0, million);
    });
    const double paged = medianMs([] {}, [&] {
        for (long long start = 0; start < million; start += page)
            getSelectedPoints(pageXyz.data() + 3 * start, pageAttributes.data() + 5 * start, start, page);
    });

    std::printf("%lld points in %d nodes (%lld selected with class 1 hidden)\n", total, nodes, filteredCount);
    std::printf("  getNodePoints pass, one thread:        %8.2f ms\n", pass);
    std::printf("  sphere, one class hidden:              %8.2f ms  = %.3f x pass (target <= 2)\n", filtered,
                filtered / pass);
    std::printf("  sphere, no filter:                     %8.2f ms  = %.4f x pass (target <= 0.1)\n", whole,
                whole / pass);
    std::printf("  1 M selected points, one call:         %8.2f ms\n", oneCall);
    std::printf("  1 M selected points, pages of 10,000:  %8.2f ms  = %.3f x one call (target <= 3)\n", paged,
                paged / oneCall);
    closePointCloud(id);
}

}  // namespace

int main(int argc, char** argv) {
    ProgramArguments(argc, argv, "(no arguments)").atMost(0);
    run(17);
    run(18);
    shutdownEngine();
    return 0;
}
