#pragma once
// Timing helpers of the benchmark programs.

#include <functional>
#include <vector>

// Wall-clock seconds that work takes.
double secondsOf(const std::function<void()>& work);
// The median of the values (the upper one of an even count).
double median(std::vector<double> values);
