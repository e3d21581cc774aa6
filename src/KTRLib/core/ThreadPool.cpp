#include "core/ThreadPool.h"

#include <unistd.h>

#include "core/Message.h"

ThreadPool::ThreadPool(int threads) : threadCount(threads), ownerPid(::getpid()), state(new State) {
    for (int i = 0; i < threads; ++i) state->workers.emplace_back([this] { Task(); });
    // Returns once every worker runs its loop: a host that forks right after
    // the library loads then copies no thread halfway through its start
    // (the C library's and a sanitizer's thread bookkeeping take locks then
    // that no fork handler releases in the child).
    std::unique_lock<std::mutex> lock(state->jobMutex);
    state->startedCondition.wait(lock, [this] { return state->started == state->workers.size(); });
}

ThreadPool::~ThreadPool() {
    // A forked child's copy: the workers are its parent's, and the state
    // stays as the fork left it until the child ends.
    if (!inOwnProcess()) return;
    JoinAll(true);
    delete state;
}

bool ThreadPool::inOwnProcess() const { return ::getpid() == ownerPid; }

void ThreadPool::AddJob(Job job, uint64_t key, uint64_t group) {
    // Checked under the job mutex: whoever stops the pool and then clears it
    // (ClearAll takes this mutex) must find no job slipping in afterwards
    // from a thread that saw the pool still accepting.
    std::lock_guard<std::mutex> lock(state->jobMutex);
    if (!accepting.load()) return;
    uint64_t replacedGroup = 0;
    bool added = true;
    if (key != 0) {
        auto it = state->keyedJobs.find(key);
        if (it == state->keyedJobs.end()) {
            ++pending;
            state->keyedJobs.emplace(key, Entry{std::move(job), group});
        } else {
            // The replaced job never runs.
            replacedGroup = it->second.group;
            it->second = Entry{std::move(job), group};
            added = false;
        }
    } else {
        state->fifoJobs.push_back(Entry{std::move(job), group});
        ++pending;
    }
    if (group != 0 || replacedGroup != 0) {
        std::lock_guard<std::mutex> wait(state->waitMutex);
        if (!added) lowerGroup(replacedGroup, 1);
        if (group != 0) ++state->groupCounts[group];
    }
    state->jobCondition.notify_one();
}

bool ThreadPool::next_job(Entry& entry) {
    std::unique_lock<std::mutex> lock(state->jobMutex);
    state->jobCondition.wait(lock,
                             [this] { return stop.load() || !state->keyedJobs.empty() || !state->fifoJobs.empty(); });
    if (stop.load()) return false;
    if (!state->keyedJobs.empty()) {
        auto it = state->keyedJobs.begin();
        entry = std::move(it->second);
        state->keyedJobs.erase(it);
    } else {
        entry = std::move(state->fifoJobs.front());
        state->fifoJobs.pop_front();
    }
    return true;
}

void ThreadPool::lowerGroup(uint64_t group, int by) {
    if (group == 0 || by == 0) return;
    auto it = state->groupCounts.find(group);
    if (it == state->groupCounts.end()) return;
    it->second -= by;
    if (it->second <= 0) state->groupCounts.erase(it);
}

void ThreadPool::finishOne(uint64_t group) {
    std::lock_guard<std::mutex> lock(state->waitMutex);
    --pending;
    lowerGroup(group, 1);
    state->waitCondition.notify_all();
}

void ThreadPool::Task() {
    {
        std::lock_guard<std::mutex> lock(state->jobMutex);
        ++state->started;
        state->startedCondition.notify_all();
    }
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
    std::unique_lock<std::mutex> lock(state->waitMutex);
    state->waitCondition.wait(lock, [this] { return pending.load() <= 0; });
}

void ThreadPool::DeleteJob(uint64_t key) {
    std::lock_guard<std::mutex> lock(state->jobMutex);
    auto it = state->keyedJobs.find(key);
    if (it == state->keyedJobs.end()) return;
    const uint64_t group = it->second.group;
    state->keyedJobs.erase(it);
    std::lock_guard<std::mutex> wait(state->waitMutex);
    --pending;
    lowerGroup(group, 1);
    state->waitCondition.notify_all();
}

void ThreadPool::ClearAll() {
    std::lock_guard<std::mutex> lock(state->jobMutex);
    const int dropped = static_cast<int>(state->keyedJobs.size() + state->fifoJobs.size());
    std::unordered_map<uint64_t, int> droppedPerGroup;
    for (const auto& entry : state->keyedJobs) ++droppedPerGroup[entry.second.group];
    for (const auto& entry : state->fifoJobs) ++droppedPerGroup[entry.group];
    state->keyedJobs.clear();
    state->fifoJobs.clear();
    // Lowered and signalled under the wait mutex so that a thread between its
    // check and its wait in WaitAll cannot miss the wake-up.
    std::lock_guard<std::mutex> wait(state->waitMutex);
    pending -= dropped;
    for (const auto& [group, count] : droppedPerGroup) lowerGroup(group, count);
    state->waitCondition.notify_all();
}

void ThreadPool::ClearGroup(uint64_t group) {
    if (group == 0) return;
    std::lock_guard<std::mutex> lock(state->jobMutex);
    int dropped = 0;
    for (auto it = state->keyedJobs.begin(); it != state->keyedJobs.end();) {
        if (it->second.group == group) {
            it = state->keyedJobs.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    for (auto it = state->fifoJobs.begin(); it != state->fifoJobs.end();) {
        if (it->group == group) {
            it = state->fifoJobs.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    if (dropped == 0) return;
    std::lock_guard<std::mutex> wait(state->waitMutex);
    pending -= dropped;
    lowerGroup(group, dropped);
    state->waitCondition.notify_all();
}

void ThreadPool::WaitGroup(uint64_t group) {
    if (group == 0) return;
    std::unique_lock<std::mutex> lock(state->waitMutex);
    state->waitCondition.wait(lock, [&] { return state->groupCounts.find(group) == state->groupCounts.end(); });
}

void ThreadPool::JoinAll(bool wait) {
    // No worker of a forked child's copy exists to stop or join.
    if (!inOwnProcess()) return;
    std::lock_guard<std::mutex> once(state->joinMutex);
    if (joined.load()) return;
    if (wait) WaitAll();
    {
        std::lock_guard<std::mutex> lock(state->jobMutex);
        stop.store(true);
        state->jobCondition.notify_all();
    }
    for (auto& worker : state->workers) {
        if (worker.joinable()) worker.join();
    }
    joined.store(true);
}
