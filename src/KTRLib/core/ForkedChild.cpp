#include "core/ForkedChild.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "core/Message.h"

namespace {
// Constant-initialised: clear before any constructor runs, and never cleared
// again (a grandchild is as much a copy as a child).
std::atomic<bool> forked{false};
// The process that built the engine's globals, set by watch(); 0 before.
// A child made without the fork handlers (_Fork, a raw fork system call,
// clone) is known by its own process id differing from it.
std::atomic<pid_t> builderPid{0};
}  // namespace

namespace ForkedChild {

const char* const REFUSED_LINE = "Engine calls are refused in a child process forked without exec";

bool now() {
    if (forked.load(std::memory_order_relaxed)) return true;
    const pid_t builder = builderPid.load(std::memory_order_relaxed);
    return builder != 0 && ::getpid() != builder;
}

bool refuses() {
    if (!now()) return false;
    printMessage(REFUSED_LINE);
    return true;
}

void watch() {
    // Only an atomic store in the child: it may have been forked from a
    // process of many threads, and its handlers run before it returns from
    // fork.
    if (builderPid.load() == 0) builderPid.store(::getpid());
    static const bool watching = ::pthread_atfork(nullptr, nullptr, [] { forked.store(true); }) == 0;
    (void)watching;
}

}  // namespace ForkedChild
