#pragma once
// A group of jobs run on a shared pool and waited for on their own: wait
// returns when this group's jobs are done, whatever else the pool runs.
//
// A job the pool drops (it stops accepting during shutdown) is counted out
// as well and marks the group incomplete, instead of leaving the waiter
// waiting for ever. A job that throws ends there; the group keeps its
// first exception for the waiter to rethrow, so that the failure reaches
// the caller's report instead of the group looking done.
//
// Threads: any thread may queue, including the group's own jobs; one
// thread waits. The destructor waits, since the jobs refer to the group.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

class ThreadPool;

class JobGroup {
public:
    explicit JobGroup(ThreadPool& pool) : pool(pool) {}
    ~JobGroup() { wait(); }
    JobGroup(const JobGroup&) = delete;
    JobGroup& operator=(const JobGroup&) = delete;

    void queue(std::function<void()> job);
    // Blocks until every queued job, and every job those queued, is done.
    void wait();
    // After wait: rethrows the first exception a job threw.
    void throwIfFailed() const;
    // After wait: as throwIfFailed, then std::runtime_error when the pool
    // dropped a job.
    void throwIfIncomplete() const;

private:
    struct Token;
    void jobDone(bool ran);

    ThreadPool& pool;
    mutable std::mutex mutex;
    std::condition_variable done;
    long long out = 0;           // guarded by mutex
    std::exception_ptr failure;  // guarded by mutex
    std::atomic<bool> dropped{false};
};
