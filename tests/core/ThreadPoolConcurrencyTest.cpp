/*
 * Checks the thread pool's queue: a job with the same key replaces one still queued, keyed jobs
 * run before first-in first-out ones, and clearing or deleting drops only queued jobs while
 * running ones stay counted. Also checks waits for all jobs or for one group, stops without
 * running queued jobs, throwing jobs, and JobGroup. Gate holds workers inside a job so that jobs
 * added next stay queued; Trace records the order the jobs ran in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/JobGroup.h"
#include "core/ThreadPool.h"

namespace {

// Holds workers inside a job until the test opens it.
class Gate {
public:
    // Counts this holder and wakes waitForHolders before blocking; opened is never reset, so each
    // Gate opens only once.
    void wait() {
        std::unique_lock<std::mutex> lock(m);
        ++waiting;
        cv.notify_all();
        cv.wait(lock, [this] { return opened; });
    }
    // Returns once n jobs are inside wait, which means that many workers are busy.
    void waitForHolders(int n) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return waiting >= n; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m);
        opened = true;
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    int waiting = 0;
    bool opened = false;
};

// Records the order in which jobs ran.
struct Trace {
    std::mutex m;
    std::string order;
    // The returned job appends c under the lock, since jobs can run on different workers.
    ThreadPool::Job mark(char c) {
        return [this, c] {
            std::lock_guard<std::mutex> lock(m);
            order += c;
        };
    }
    std::string get() {
        std::lock_guard<std::mutex> lock(m);
        return order;
    }
};

TEST(ThreadPool, KeyedReplacementIsCountedOnceAndOnlyTheLatestRuns) {
    ThreadPool pool(1);
    Gate gate;
    Trace trace;
    pool.AddJob([&] { gate.wait(); });
    // The single worker is now held, so every job added after this stays queued.
    gate.waitForHolders(1);
    pool.AddJob(trace.mark('a'), 5);
    pool.AddJob(trace.mark('b'), 5);
    // Two pending: the running gate job plus one keyed job, because b replaced a.
    EXPECT_EQ(pool.getPendingCount(), 2);
    gate.open();
    pool.WaitAll();
    EXPECT_EQ(trace.get(), "b");
    EXPECT_EQ(pool.getPendingCount(), 0);
}

TEST(ThreadPool, KeyedJobsRunBeforeFifoJobsAndFifoKeepsArrivalOrder) {
    ThreadPool pool(1);
    Gate gate;
    Trace trace;
    pool.AddJob([&] { gate.wait(); });
    gate.waitForHolders(1);
    pool.AddJob(trace.mark('1'));
    pool.AddJob(trace.mark('2'));
    pool.AddJob(trace.mark('k'), 7);
    gate.open();
    pool.WaitAll();
    // k runs first though it was queued last.
    EXPECT_EQ(trace.get(), "k12");
}

TEST(ThreadPool, ClearAllKeepsRunningJobsCounted) {
    ThreadPool pool(2);
    Gate gate;
    std::atomic<int> queuedRan{0};
    pool.AddJob([&] { gate.wait(); });
    pool.AddJob([&] { gate.wait(); });
    gate.waitForHolders(2);
    // Even i get keys 100, 102 and 104, odd i key 0, which queues them in arrival order; 7 pending
    // is 2 running plus 5 queued.
    for (int i = 0; i < 5; ++i) pool.AddJob([&] { ++queuedRan; }, i % 2 ? 0 : 100 + i);
    EXPECT_EQ(pool.getPendingCount(), 7);
    pool.ClearAll();
    // Only the two running gate jobs remain counted.
    EXPECT_EQ(pool.getPendingCount(), 2);
    auto waiter = std::async(std::launch::async, [&] { pool.WaitAll(); });
    // After 50 ms WaitAll is still blocked on the running jobs.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate.open();
    waiter.get();
    EXPECT_EQ(queuedRan.load(), 0);
    EXPECT_EQ(pool.getPendingCount(), 0);
}

TEST(ThreadPool, ClearAllWakesAWaiterWhenNothingRuns) {
    ThreadPool pool(0);  // nothing ever runs: only ClearAll can end the wait
    for (int i = 0; i < 3; ++i) pool.AddJob([] {});
    auto waiter = std::async(std::launch::async, [&] { pool.WaitAll(); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    pool.ClearAll();
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ThreadPool, DeleteJobRemovesQueuedKeysOnly) {
    ThreadPool pool(1);
    Gate gate;
    Trace trace;
    // The running job holds key 9.
    pool.AddJob([&] { gate.wait(); }, 9);
    gate.waitForHolders(1);
    pool.AddJob(trace.mark('x'), 5);
    pool.AddJob(trace.mark('y'), 6);
    EXPECT_EQ(pool.getPendingCount(), 3);
    // x is queued under key 5, so deleting that key removes it.
    pool.DeleteJob(5);
    EXPECT_EQ(pool.getPendingCount(), 2);
    pool.DeleteJob(9);   // running: untouched
    pool.DeleteJob(42);  // never queued
    EXPECT_EQ(pool.getPendingCount(), 2);
    gate.open();
    pool.WaitAll();
    EXPECT_EQ(trace.get(), "y");
}

// One owner's jobs (a group) are dropped and waited for without touching
// another's: group 1 has a running job and queued ones, group 2 a running
// job that never ends while the test waits.
TEST(ThreadPool, GroupsAreClearedAndWaitedForOnTheirOwn) {
    ThreadPool pool(2);
    Gate first, second;
    Trace trace;
    // The third argument is the group; key 0 is no key.
    pool.AddJob([&] { first.wait(); }, 0, 1);
    pool.AddJob([&] { second.wait(); }, 0, 2);
    first.waitForHolders(1);
    second.waitForHolders(1);
    pool.AddJob(trace.mark('a'), 11, 1);
    pool.AddJob(trace.mark('b'), 0, 1);
    pool.AddJob(trace.mark('c'), 12, 2);
    pool.AddJob(trace.mark('d'), 11, 2);  // replaces 'a' and moves its key to group 2
    // Five is 2 running plus b, c and d, with a counted once through its replacement d.
    EXPECT_EQ(pool.getPendingCount(), 5);
    pool.ClearGroup(1);
    // Only b is queued in group 1, since d moved key 11 to group 2; the running job of group 1
    // stays.
    EXPECT_EQ(pool.getPendingCount(), 4);
    auto waiter = std::async(std::launch::async, [&] { pool.WaitGroup(1); });
    // WaitGroup(1) waits for group 1's running job.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    first.open();
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Group 2's job still runs, and its queued jobs stay (the freed worker
    // may run them meanwhile).
    auto other = std::async(std::launch::async, [&] { pool.WaitGroup(2); });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    second.open();
    EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    pool.WaitAll();
    std::string ran = trace.get();
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, "cd");
    pool.WaitGroup(3);  // never used: returns at once
}

TEST(ThreadPool, NotAcceptingDropsJobsWithoutCountingThem) {
    ThreadPool pool(1);
    std::atomic<int> ran{0};
    // While accepting is false, AddJob drops jobs.
    pool.accepting = false;
    pool.AddJob([&] { ++ran; });
    pool.AddJob([&] { ++ran; }, 3);
    EXPECT_EQ(pool.getPendingCount(), 0);
    // Nothing was counted, so WaitAll returns at once.
    pool.WaitAll();
    pool.accepting = true;
    pool.AddJob([&] { ++ran; });
    pool.WaitAll();
    EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadPool, JoinWithoutWaitingLeavesQueuedJobsUnrun) {
    ThreadPool pool(1);
    Gate gate;
    std::atomic<int> ran{0};
    pool.AddJob([&] { gate.wait(); });
    gate.waitForHolders(1);
    for (int i = 0; i < 4; ++i) pool.AddJob([&] { ++ran; });
    // JoinAll(false) stops the pool and joins without running the queued jobs.
    auto joiner = std::async(std::launch::async, [&] { pool.JoinAll(false); });
    // The worker must see the stop before it is free to take a queued job.
    while (!pool.isStopping()) std::this_thread::yield();
    gate.open();
    joiner.get();
    EXPECT_EQ(ran.load(), 0);
    // A second join finds the pool joined and runs nothing.
    pool.JoinAll(true);  // joined before: returns at once
    EXPECT_EQ(ran.load(), 0);
}

TEST(ThreadPool, AThrowingJobIsReportedUncountedAndTheWorkerSurvives) {
    ThreadPool pool(1);
    std::atomic<int> ran{0};
    testing::internal::CaptureStderr();
    pool.AddJob([] { throw std::runtime_error("no room left"); });
    pool.AddJob([&] { ++ran; });
    pool.WaitAll();
    // The job's message goes to stderr after a fixed prefix, the job leaves the count, and the
    // same worker runs the next job.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "A pool job failed: no room left\n");
    EXPECT_EQ(pool.getPendingCount(), 0);
    EXPECT_EQ(ran.load(), 1);
}

// A group's failed job reaches its waiter as the job's own exception; a job
// the pool dropped is no failure, only an incomplete group.
TEST(JobGroup, AFailedJobIsRethrownToTheWaiterAndADroppedOneIsNot) {
    ThreadPool pool(2);
    {
        // JobGroup queues jobs on the pool and collects their results for one waiter.
        JobGroup jobs(pool);
        jobs.queue([] {});
        jobs.queue([] { throw std::runtime_error("node unreadable"); });
        jobs.wait();
        try {
            jobs.throwIfFailed();
            ADD_FAILURE() << "the failure was lost";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "node unreadable");
        }
        // The failed job did not complete, so the group is incomplete too.
        EXPECT_THROW(jobs.throwIfIncomplete(), std::runtime_error);
    }
    JobGroup dropped(pool);
    pool.accepting = false;
    // Queued while the pool refuses jobs, so this job never runs.
    dropped.queue([] {});
    pool.accepting = true;
    dropped.wait();
    EXPECT_NO_THROW(dropped.throwIfFailed());
    EXPECT_THROW(dropped.throwIfIncomplete(), std::runtime_error);
}

TEST(ThreadPool, DestructorRunsQueuedJobsAndIdleWaitReturns) {
    std::atomic<int> ran{0};
    {
        ThreadPool pool(2);
        // An idle pool's WaitAll returns at once.
        pool.WaitAll();
        // Keys 1000 + i are all distinct, so no job replaces another and all 50 run before the
        // destructor ends.
        for (int i = 0; i < 50; ++i) pool.AddJob([&] { ++ran; }, i % 3 ? 0 : 1000 + i);
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(ThreadPool, JobsMayQueueFurtherJobsWhileOthersWait) {
    ThreadPool pool(4);
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) {
        pool.AddJob([&] {
            ++ran;
            // A job adds a job while WaitAll is waiting; the 40 runs show both waits covered the
            // nested jobs.
            pool.AddJob([&] { ++ran; });
        });
    }
    // Two threads wait at the same time and both return.
    std::thread other([&] { pool.WaitAll(); });
    pool.WaitAll();
    other.join();
    EXPECT_EQ(ran.load(), 40);
}

}  // namespace
