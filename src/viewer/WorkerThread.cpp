/*
 * Runs one thread that takes queued jobs in order and runs each outside the lock. It counts them
 * down in unfinished and notifies the same condition variable that AddJob, WaitAll and the
 * destructor use. The destructor sets stopping, and Run returns only once the queue is empty.
 */
#include "WorkerThread.h"

WorkerThread::WorkerThread() : thread([this] { Run(); }) {}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

void WorkerThread::AddJob(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
        ++unfinished;
    }
    changed.notify_all();
}

void WorkerThread::WaitAll() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return unfinished == 0; });
}

void WorkerThread::Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty()) return;  // stopping, with every queued job run
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        // Unlocking while the job runs lets AddJob and WaitAll proceed meanwhile.
        lock.unlock();
        job();
        lock.lock();
        --unfinished;
        changed.notify_all();
    }
}
