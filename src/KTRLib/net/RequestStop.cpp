#include "net/RequestStop.h"

#include <atomic>

namespace {
// Stops begun so far, and stops under way.
std::atomic<unsigned long long> begun{0};
std::atomic<int> active{0};
}  // namespace

RequestStop::Scope::Scope() {
    // Raised before the count moves: a request that takes its mark in
    // between sees the stop under way.
    ++active;
    ++begun;
}

RequestStop::Scope::~Scope() { --active; }

unsigned long long RequestStop::mark() { return begun.load(); }

bool RequestStop::stopped(unsigned long long since) { return active.load() > 0 || begun.load() != since; }
