#include "net/RequestStop.h"

#include <atomic>

namespace {
// Stops begun so far, and stops under way.
std::atomic<unsigned long long> begun{0};
std::atomic<int> active{0};

// The mark of the calling thread's outermost Call, while one lives.
thread_local bool inCall = false;
thread_local unsigned long long callMark = 0;

// Whether the calling thread's requests are its stop's own (Scope::own).
thread_local bool exempt = false;

// The mark of an exempt request: begun never gets there.
constexpr unsigned long long EXEMPT = ~0ULL;
}  // namespace

RequestStop::Scope::Scope() {
    // Raised before the count moves: a request that takes its mark in
    // between sees the stop under way.
    ++active;
    ++begun;
}

RequestStop::Scope::~Scope() { --active; }

void RequestStop::Scope::own(const std::function<void()>& send) const {
    struct Restore {
        bool was;
        ~Restore() { exempt = was; }
    } restore{exempt};
    exempt = true;
    send();
}

RequestStop::Call::Call() : outer(!inCall) {
    if (!outer) return;
    callMark = begun.load();
    inCall = true;
}

RequestStop::Call::~Call() {
    if (outer) inCall = false;
}

unsigned long long RequestStop::mark() {
    if (exempt) return EXEMPT;
    return inCall ? callMark : begun.load();
}

bool RequestStop::stopped(unsigned long long since) {
    return since != EXEMPT && (active.load() > 0 || begun.load() != since);
}
