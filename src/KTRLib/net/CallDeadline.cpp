/*
 * Keeps a per-thread pointer to the active deadline. The outermost Scope creates, owns and
 * publishes it, and nested scopes leave it untouched. passed and end take the earlier of the fixed
 * latest bound and a bound that grows with the bytes counted by brought.
 */
#include "net/CallDeadline.h"

#include <algorithm>

#include "net/RequestLimits.h"

namespace {
thread_local CallDeadline* currentDeadline = nullptr;
}  // namespace

CallDeadline::Scope::Scope(long long maxBytes) {
    if (currentDeadline != nullptr) return;
    own.reset(new CallDeadline(maxBytes));
    currentDeadline = own.get();
}

CallDeadline::Scope::~Scope() {
    // Only the owning scope clears the pointer, so an inner scope that ends leaves the outer
    // deadline current.
    if (own) currentDeadline = nullptr;
}

CallDeadline* CallDeadline::current() { return currentDeadline; }

bool CallDeadline::expired() { return currentDeadline != nullptr && currentDeadline->passed(0); }

CallDeadline::CallDeadline(long long maxBytes)
    : start(Clock::now()), latest(start + std::chrono::seconds(RequestLimits::boundSeconds(maxBytes))) {}

CallDeadline::Clock::time_point CallDeadline::end() const {
    return std::min(latest, start + std::chrono::seconds(RequestLimits::boundSeconds(total)));
}

bool CallDeadline::passed(long long inFlight) const {
    const Clock::time_point now = Clock::now();
    return now >= latest || now >= start + std::chrono::seconds(RequestLimits::boundSeconds(total + inFlight));
}

void CallDeadline::brought(long long bytes) {
    if (bytes > 0) total += bytes;
}
