/*
 * A thread started in the constructor loops in serve, waiting for given; give stores a step, sets
 * given and waits until serve has run it and cleared given. A null step ends the loop instead, and
 * the destructor sends that null step and joins.
 */
#include "support/HostThread.h"

#include <utility>

HostThread::HostThread() : thread([this] { serve(); }) {}

HostThread::~HostThread() {
    give(nullptr);
    thread.join();
}

void HostThread::run(std::function<void()> step) {
    if (step) give(std::move(step));
}

void HostThread::give(std::function<void()> step) {
    std::unique_lock<std::mutex> lock(mutex);
    const bool ending = !step;
    next = std::move(step);
    given = true;
    changed.notify_all();
    if (!ending) changed.wait(lock, [this] { return !given; });
}

void HostThread::serve() {
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return given; });
        if (!next) return;
        next();
        given = false;
        changed.notify_all();
    }
}
