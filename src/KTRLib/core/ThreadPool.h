#pragma once
// The one worker-pool class of the engine (and of the viewer's glide thread).
//
// Two queues under the job mutex: keyed jobs, where a queued job is replaced
// by a newer one of the same non-zero key and which are always served first,
// and a FIFO list. The pending count covers queued and running jobs; it is
// raised under the job mutex and lowered under the wait mutex (ClearAll
// lowers it under both). Lock order: job mutex before wait mutex.
//
// A job may belong to a group (non-zero): the jobs of one owner, such as the
// loads of one cloud, which that owner can drop and wait for without
// touching anyone else's. Group counts (queued plus running) are guarded by
// the wait mutex.
//
// The queues, counts, locks and workers live in a state of their own: in a
// child forked without exec the pool's workers do not exist, and its locks
// and conditions may be copies of ones a parent thread held or waited on.
// A pool destroyed in another process than the one that built it leaves
// that state alone (neither joins, nor locks, nor destroys a condition with
// waiters that will never wake), so that the child's exit ends at once.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class ThreadPool {
public:
    using Job = std::function<void()>;

    // Returns once every worker has started and waits for jobs.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a job; key 0 means FIFO. Dropped silently while !accepting.
    // A job that replaces a queued one of the same key takes its group.
    void AddJob(Job job, uint64_t key = 0, uint64_t group = 0);
    // Blocks until no job is queued or running. A job must never call this
    // on its own pool: it would wait for itself for ever.
    void WaitAll();
    // Removes the queued job with this key; a running one is not touched.
    void DeleteJob(uint64_t key);
    // Drops every queued job; running jobs stay counted.
    void ClearAll();
    // Drops the queued jobs of a group (non-zero); others stay queued.
    void ClearGroup(uint64_t group);
    // Blocks until no job of the group is queued or running. The same rule
    // as WaitAll: never from a job of this pool.
    void WaitGroup(uint64_t group);
    // Stops and joins the workers the first time it is called; with wait,
    // the pending jobs run to their end first.
    void JoinAll(bool wait);
    // Jobs queued plus jobs running.
    int getPendingCount() const { return pending.load(); }
    int getThreadCount() const { return threadCount; }
    // True once JoinAll has told the workers to stop (they take no job after).
    bool isStopping() const { return stop.load(); }

    // Read by every thread that adds jobs, written by whoever drains the pool.
    std::atomic<bool> accepting{true};

private:
    struct Entry {
        Job job;
        uint64_t group = 0;
    };
    struct State {
        std::vector<std::thread> workers;
        std::unordered_map<uint64_t, Entry> keyedJobs;  // guarded by jobMutex
        std::list<Entry> fifoJobs;                      // guarded by jobMutex
        std::unordered_map<uint64_t, int> groupCounts;  // guarded by waitMutex
        std::condition_variable jobCondition;
        std::condition_variable waitCondition;
        std::mutex waitMutex;
        std::mutex jobMutex;
        std::mutex joinMutex;  // serialises two JoinAll callers
        // Workers that have started; guarded by jobMutex.
        size_t started = 0;
        std::condition_variable startedCondition;
    };
    void Task();
    bool next_job(Entry& entry);
    void finishOne(uint64_t group);
    // Caller holds waitMutex.
    void lowerGroup(uint64_t group, int by);
    // False in a child forked without exec from the process that built the pool.
    bool inOwnProcess() const;

    int threadCount;
    const pid_t ownerPid;
    // Owned, but left to the process's end in a forked child (see above).
    State* const state;
    std::atomic<int32_t> pending{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> joined{false};
};
