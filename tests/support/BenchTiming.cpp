/*
 * Times work on the steady clock; median sorts a copy, takes the upper middle and gives 0 for no
 * values.
 */
#include "support/BenchTiming.h"

#include <algorithm>
#include <chrono>

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}
