/*
 * Gives the benchmarks median timings of repeated runs, the peak resident memory read from the
 * Linux process files, and a synthetic cloud built through LoadFixtures::completeTree. medianMs
 * runs prepare untimed and work timed, then takes the median.
 */
#include "support/BenchFixtures.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "FerroxEngine.h"
#include "support/LoadFixtures.h"

double BenchFixtures::medianMs(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        prepare();
        times.push_back(secondsOf(work) * 1000.0);
    }
    return median(std::move(times));
}

double BenchFixtures::decodePassMs(int runs, int id) {
    // Scratch space for 65535 points per call: three coordinates and five attribute bytes each.
    std::vector<double> xyz(size_t(65535) * 3);
    std::vector<unsigned char> attributes(size_t(65535) * 5);
    const int nodes = getNodeCount(id);
    return medianMs(runs, [] {}, [&] {
        for (int n = 0; n < nodes; ++n) getNodePoints(xyz.data(), attributes.data(), id, n, false);
    });
}

// Taking index size / 2 of the sorted copy gives the upper middle of an even count: of 4 values,
// the third.
double BenchFixtures::median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double BenchFixtures::secondsOf(const std::function<void()>& work) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

KtrFixtureWriter BenchFixtures::spreadCloud(int version, int nodes, int pointsPerNode) {
    const double box[6] = {0, 0, 0, 400, 200, 100};
    return LoadFixtures::completeTree(version, box, nodes, [pointsPerNode](KtrFixtureWriter::Node& node, int index,
                                                                          const double b[6]) {
        const int n = pointsPerNode;
        node.points.reserve(size_t(n));
        for (int i = 0; i < n; ++i) {
            KtrFixtureWriter::Point p;
            p.x = (b[3] - b[0]) * (i + 0.5) / n;
            // y and z multiply the index by a constant modulo n, in long so large indices cannot
            // overflow int, and the axes fill in different orders. With n = 4 and i = 1, x, y and
            // z take 1.5/4, 3.5/4 and 1.5/4 of the extents.
            p.y = (b[4] - b[1]) * (((i * 7919L) % n) + 0.5) / n;
            p.z = (b[5] - b[2]) * (((i * 104729L) % n) + 0.5) / n;
            p.r = uint8_t(index);
            p.g = uint8_t(i);
            p.intensity = 100;
            p.cls = uint8_t(i % 4);
            node.points.push_back(p);
        }
    });
}

long BenchFixtures::peakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

bool BenchFixtures::resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    // On Linux, writing 5 to clear_refs resets the peak to the current resident set. Success also
    // needs a readable peak afterwards.
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear) && peakKilobytes() > 0;
}
