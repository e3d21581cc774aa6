#include "core/ThreadPool.h"

ThreadPool::ThreadPool(int threads) : threadCount(threads) {
    for (int i = 0; i < threads; ++i) workers.emplace_back([this] { Task(); });
}

ThreadPool::~ThreadPool() { JoinAll(true); }

void ThreadPool::AddJob(Job job, uint64_t key) {
    // Checked under the job mutex: whoever stops the pool and then clears it
    // (ClearAll takes this mutex) must find no job slipping in afterwards
    // from a thread that saw the pool still accepting.
    std::lock_guard<std::mutex> lock(jobMutex);
    if (!accepting.load()) return;
    if (key != 0) {
        auto it = keyedJobs.find(key);
        if (it == keyedJobs.end()) {
            ++pending;
            keyedJobs.emplace(key, std::move(job));
        } else {
            it->second = std::move(job);  // the replaced job never runs
        }
    } else {
        fifoJobs.push_back(std::move(job));
        ++pending;
    }
    jobCondition.notify_one();
}

bool ThreadPool::next_job(Job& job) {
    std::unique_lock<std::mutex> lock(jobMutex);
    jobCondition.wait(lock, [this] { return stop.load() || !keyedJobs.empty() || !fifoJobs.empty(); });
    if (stop.load()) return false;
    if (!keyedJobs.empty()) {
        auto it = keyedJobs.begin();
        job = std::move(it->second);
        keyedJobs.erase(it);
    } else {
        job = std::move(fifoJobs.front());
        fifoJobs.pop_front();
    }
    return true;
}

void ThreadPool::finishOne() {
    std::lock_guard<std::mutex> lock(waitMutex);
    --pending;
    waitCondition.notify_all();
}

void ThreadPool::Task() {
    while (!stop.load()) {
        Job job;
        if (!next_job(job)) return;
        // A throwing job must still be uncounted, or WaitAll would hang; the
        // exception itself goes no further than this worker.
        try {
            job();
        } catch (...) {
        }
        job = nullptr;  // release what the job captured before it is uncounted
        finishOne();
    }
}

void ThreadPool::WaitAll() {
    if (pending.load() <= 0) return;
    std::unique_lock<std::mutex> lock(waitMutex);
    waitCondition.wait(lock, [this] { return pending.load() <= 0; });
}

void ThreadPool::DeleteJob(uint64_t key) {
    std::lock_guard<std::mutex> lock(jobMutex);
    auto it = keyedJobs.find(key);
    if (it == keyedJobs.end()) return;
    keyedJobs.erase(it);
    std::lock_guard<std::mutex> wait(waitMutex);
    --pending;
    waitCondition.notify_all();
}

void ThreadPool::ClearAll() {
    std::lock_guard<std::mutex> lock(jobMutex);
    const int dropped = static_cast<int>(keyedJobs.size() + fifoJobs.size());
    keyedJobs.clear();
    fifoJobs.clear();
    // Lowered and signalled under the wait mutex so that a thread between its
    // check and its wait in WaitAll cannot miss the wake-up.
    std::lock_guard<std::mutex> wait(waitMutex);
    pending -= dropped;
    waitCondition.notify_all();
}

void ThreadPool::JoinAll(bool wait) {
    std::lock_guard<std::mutex> once(joinMutex);
    if (joined.load()) return;
    if (wait) WaitAll();
    {
        std::lock_guard<std::mutex> lock(jobMutex);
        stop.store(true);
        jobCondition.notify_all();
    }
    for (auto& worker : workers) {
        if (worker.joinable()) worker.join();
    }
    joined.store(true);
}
