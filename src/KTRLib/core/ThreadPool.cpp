#include "core/ThreadPool.h"

#include "core/Message.h"

ThreadPool::ThreadPool(int threads) : threadCount(threads) {
    for (int i = 0; i < threads; ++i) workers.emplace_back([this] { Task(); });
}

ThreadPool::~ThreadPool() { JoinAll(true); }

void ThreadPool::AddJob(Job job, uint64_t key, uint64_t group) {
    // Checked under the job mutex: whoever stops the pool and then clears it
    // (ClearAll takes this mutex) must find no job slipping in afterwards
    // from a thread that saw the pool still accepting.
    std::lock_guard<std::mutex> lock(jobMutex);
    if (!accepting.load()) return;
    uint64_t replacedGroup = 0;
    bool added = true;
    if (key != 0) {
        auto it = keyedJobs.find(key);
        if (it == keyedJobs.end()) {
            ++pending;
            keyedJobs.emplace(key, Entry{std::move(job), group});
        } else {
            // The replaced job never runs.
            replacedGroup = it->second.group;
            it->second = Entry{std::move(job), group};
            added = false;
        }
    } else {
        fifoJobs.push_back(Entry{std::move(job), group});
        ++pending;
    }
    if (group != 0 || replacedGroup != 0) {
        std::lock_guard<std::mutex> wait(waitMutex);
        if (!added) lowerGroup(replacedGroup, 1);
        if (group != 0) ++groupCounts[group];
    }
    jobCondition.notify_one();
}

bool ThreadPool::next_job(Entry& entry) {
    std::unique_lock<std::mutex> lock(jobMutex);
    jobCondition.wait(lock, [this] { return stop.load() || !keyedJobs.empty() || !fifoJobs.empty(); });
    if (stop.load()) return false;
    if (!keyedJobs.empty()) {
        auto it = keyedJobs.begin();
        entry = std::move(it->second);
        keyedJobs.erase(it);
    } else {
        entry = std::move(fifoJobs.front());
        fifoJobs.pop_front();
    }
    return true;
}

void ThreadPool::lowerGroup(uint64_t group, int by) {
    if (group == 0 || by == 0) return;
    auto it = groupCounts.find(group);
    if (it == groupCounts.end()) return;
    it->second -= by;
    if (it->second <= 0) groupCounts.erase(it);
}

void ThreadPool::finishOne(uint64_t group) {
    std::lock_guard<std::mutex> lock(waitMutex);
    --pending;
    lowerGroup(group, 1);
    waitCondition.notify_all();
}

void ThreadPool::Task() {
    while (!stop.load()) {
        Entry entry;
        if (!next_job(entry)) return;
        // A throwing job must still be uncounted, or WaitAll would hang; the
        // exception itself goes no further than this worker's line on
        // standard error.
        try {
            entry.job();
        } catch (...) {
            printFailure("A pool job");
        }
        entry.job = nullptr;  // release what the job captured before it is uncounted
        finishOne(entry.group);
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
    const uint64_t group = it->second.group;
    keyedJobs.erase(it);
    std::lock_guard<std::mutex> wait(waitMutex);
    --pending;
    lowerGroup(group, 1);
    waitCondition.notify_all();
}

void ThreadPool::ClearAll() {
    std::lock_guard<std::mutex> lock(jobMutex);
    const int dropped = static_cast<int>(keyedJobs.size() + fifoJobs.size());
    std::unordered_map<uint64_t, int> droppedPerGroup;
    for (const auto& entry : keyedJobs) ++droppedPerGroup[entry.second.group];
    for (const auto& entry : fifoJobs) ++droppedPerGroup[entry.group];
    keyedJobs.clear();
    fifoJobs.clear();
    // Lowered and signalled under the wait mutex so that a thread between its
    // check and its wait in WaitAll cannot miss the wake-up.
    std::lock_guard<std::mutex> wait(waitMutex);
    pending -= dropped;
    for (const auto& [group, count] : droppedPerGroup) lowerGroup(group, count);
    waitCondition.notify_all();
}

void ThreadPool::ClearGroup(uint64_t group) {
    if (group == 0) return;
    std::lock_guard<std::mutex> lock(jobMutex);
    int dropped = 0;
    for (auto it = keyedJobs.begin(); it != keyedJobs.end();) {
        if (it->second.group == group) {
            it = keyedJobs.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    for (auto it = fifoJobs.begin(); it != fifoJobs.end();) {
        if (it->group == group) {
            it = fifoJobs.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    if (dropped == 0) return;
    std::lock_guard<std::mutex> wait(waitMutex);
    pending -= dropped;
    lowerGroup(group, dropped);
    waitCondition.notify_all();
}

void ThreadPool::WaitGroup(uint64_t group) {
    if (group == 0) return;
    std::unique_lock<std::mutex> lock(waitMutex);
    waitCondition.wait(lock, [&] { return groupCounts.find(group) == groupCounts.end(); });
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
