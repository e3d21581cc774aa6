#pragma once
// A group of jobs run on a shared pool and waited for on their own: wait
// returns when this group's jobs are done, whatever else the pool runs.
//
// A job the pool drops (it stops accepting during shutdown) is counted out
// as well and marks the group incomplete, instead of leaving the waiter
// waiting for ever. A job that runs out of memory marks it too; other
// exceptions end the job quietly, as the pool would.
//
// Threads: any thread may queue, including the group's own jobs; one
// thread waits. The destructor waits, since the jobs refer to the group.

#include <atomic>
#include <condition_variable>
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
    // After wait: throws std::bad_alloc when a job ran out of memory and
    // std::runtime_error when the pool dropped one.
    void throwIfIncomplete() const;

private:
    struct Token;
    void jobDone(bool ran);

    ThreadPool& pool;
    std::mutex mutex;
    std::condition_variable done;
    long long out = 0;  // guarded by mutex
    std::atomic<bool> outOfMemory{false};
    std::atomic<bool> dropped{false};
};
