#pragma once
// One worker thread that runs jobs in the order they were queued: the
// viewer's camera glides. The viewer's own, small: it reaches the engine
// through the C interface alone and shares none of its pools.
//
// Threads: any thread may queue jobs and wait; the queue and the count of
// unfinished jobs are guarded by one mutex. The thread is joined when the
// object is destroyed, after the jobs already queued have run.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class WorkerThread {
public:
    WorkerThread();
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void AddJob(std::function<void()> job);
    // Returns once every job queued so far has run.
    void WaitAll();

private:
    void Run();

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;  // guarded by mutex
    int unfinished = 0;                      // queued or running; guarded by mutex
    bool stopping = false;                   // guarded by mutex
    std::thread thread;                      // last: starts once the rest exists
};
