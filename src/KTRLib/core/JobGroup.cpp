/*
 * Tracks one group's jobs on a shared pool: each queued job holds a shared Token whose destructor
 * counts it out, whether the pool ran the job or destroyed it unrun, and wait sleeps until none
 * are out.
 */
#include "core/JobGroup.h"

#include <memory>
#include <stdexcept>

#include "core/ThreadPool.h"

// Shared by every copy of one queued job: its destructor runs when the pool
// has let go of the job, run or dropped.
struct JobGroup::Token {
    JobGroup* group;
    bool ran = false;
    ~Token() { group->jobDone(ran); }
};

void JobGroup::queue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Counted before the pool can run the job, so its Token can never bring out below zero or
        // wake wait early.
        ++out;
    }
    auto token = std::make_shared<Token>();
    token->group = this;
    pool.AddJob([this, token, job = std::move(job)] {
        try {
            job();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
        }
        // Reached even when the job threw, so only a job the pool never ran marks the group
        // dropped.
        token->ran = true;
    });
}

void JobGroup::jobDone(bool ran) {
    if (!ran) dropped = true;
    std::lock_guard<std::mutex> lock(mutex);
    if (--out == 0) done.notify_all();
}

void JobGroup::wait() {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return out == 0; });
}

void JobGroup::throwIfFailed() const {
    std::exception_ptr first;
    {
        std::lock_guard<std::mutex> lock(mutex);
        first = failure;
    }
    if (first) std::rethrow_exception(first);
}

void JobGroup::throwIfIncomplete() const {
    throwIfFailed();
    if (dropped) throw std::runtime_error("a job was dropped by its pool");
}
