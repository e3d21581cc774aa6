#include "core/ForkedChild.h"

#include <pthread.h>

#include <atomic>

#include "core/Message.h"

namespace {
// Constant-initialised: clear before any constructor runs, and never cleared
// again (a grandchild is as much a copy as a child).
std::atomic<bool> forked{false};
}  // namespace

namespace ForkedChild {

const char* const REFUSED_LINE = "Engine calls are refused in a child process forked without exec";

bool now() { return forked.load(std::memory_order_relaxed); }

bool refuses() {
    if (!now()) return false;
    printMessage(REFUSED_LINE);
    return true;
}

void watch() {
    // Only an atomic store in the child: it may have been forked from a
    // process of many threads, and its handlers run before it returns from
    // fork.
    static const bool watching = ::pthread_atfork(nullptr, nullptr, [] { forked.store(true); }) == 0;
    (void)watching;
}

}  // namespace ForkedChild
