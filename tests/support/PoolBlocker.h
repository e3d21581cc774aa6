#pragma once
// Occupies every thread of a pool until release() (or destruction), so that
// a test can look at the jobs that queue up behind it.

#include <condition_variable>
#include <mutex>

class ThreadPool;

class PoolBlocker {
public:
    // Returns once every thread of the pool runs one of the blocking jobs.
    explicit PoolBlocker(ThreadPool& pool);
    ~PoolBlocker();
    PoolBlocker(const PoolBlocker&) = delete;
    PoolBlocker& operator=(const PoolBlocker&) = delete;

    int blockingJobs() const { return threads; }
    void release();

private:
    ThreadPool& pool;
    int threads;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;       // guarded by mutex
    bool released = false;  // guarded by mutex
};
