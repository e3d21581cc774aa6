#pragma once
// One host thread that stays the same thread across the steps given to it,
// as an interface thread or a worker thread of a host does: each step runs
// on it, and run() returns when the step is done.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class HostThread {
public:
    HostThread();
    ~HostThread();
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;
    // Runs step on this thread and returns when it is done.
    void run(std::function<void()> step);

private:
    // Hands step over (null ends the thread); waits for it unless ending.
    void give(std::function<void()> step);
    void serve();
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> next;  // guarded by mutex
    bool given = false;          // guarded by mutex
    std::thread thread;
};
