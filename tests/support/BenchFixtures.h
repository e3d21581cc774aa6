#pragma once
// What the benchmarks share: medians of timed runs, and a cloud whose nodes
// hold many points spread over their boxes.

#include <functional>
#include <vector>

#include "support/KtrFixtureWriter.h"

class BenchFixtures {
public:
    // The median of `runs` timings of work in milliseconds; prepare runs
    // before each, untimed.
    static double medianMs(int runs, const std::function<void()>& prepare, const std::function<void()>& work);
    // The middle value (the upper one of an even count); values must not be
    // empty.
    static double median(std::vector<double> values);
    // Wall-clock seconds that work takes.
    static double secondsOf(const std::function<void()>& work);
    // Kilobytes of the process's peak resident set (0 where unknown).
    static long peakKilobytes();
    // Starts the process's peak resident set anew; false where the system
    // cannot.
    static bool resetPeak();
    // The median in milliseconds of one single-threaded getNodePoints pass
    // over every node of cloud id: the decode baseline that edits and
    // selections are measured against.
    static double decodePassMs(int runs, int id);
    // A complete tree of `nodes` nodes over 400 x 200 x 100, each holding
    // pointsPerNode points spread over its box, red the node index, green
    // the point index, intensity 100 and classes 0 to 3 in turn.
    static KtrFixtureWriter spreadCloud(int version, int nodes, int pointsPerNode);
};
