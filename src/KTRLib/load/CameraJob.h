#pragma once
// The camera job: on the one-thread cachePool, for one window, marks the
// nodes of every enabled cloud visible or not by frustum, clip box and
// screen size, unloads what left every window, and walks the visible nodes
// breadth-first so that each one without data gets a load job.

#include <cstdint>
#include <mutex>
#include <queue>

class KTRInterface;

// Breadth-first queue of the camera job, guarded by CameraJob's run mutex
// (in the engine only the cachePool thread ever runs a camera job).
extern std::queue<KTRInterface*> cacheQueue;

class CameraJob {
public:
    // The window plus one: the pool treats key 0 as "not keyed", and window
    // 0's jobs must coalesce like every other window's, so that a host that
    // reports a camera every frame never grows the queue.
    static uint64_t jobKey(int window) { return static_cast<uint64_t>(window) + 1; }
    // Queues (or replaces) the job of this window on cachePool.
    static void queue(int window);
    // The job itself, with the window's stored camera; nothing without one.
    // Runs under the run mutex, so the tests and the benchmark may call it on
    // their own thread. Lock order: run mutex, engine lock (shared), node
    // mutex, batch mutex; the camera and planes mutexes are taken alone.
    static void run(int window);

private:
    static std::mutex runMutex;
};
