#pragma once
// When a failed read may be tried again. A node (or byte range) whose read
// failed waits first `first`, then twice as long after every further
// failure, up to `longest`; a success forgets it. Without this every camera
// job, one a frame, would send the failing request again.
//
// Threads: the load jobs of many nodes call it at once; the table is guarded
// by its own mutex, never held across a request.

#include <chrono>
#include <functional>
#include <mutex>
#include <unordered_map>

class ReadBackoff {
public:
    using Clock = std::chrono::steady_clock;

    // now reads the time; tests give a clock they move themselves.
    explicit ReadBackoff(std::chrono::milliseconds first = std::chrono::seconds(1),
                         std::chrono::milliseconds longest = std::chrono::minutes(1),
                         std::function<Clock::time_point()> now = &Clock::now);

    // False while the key waits after a failure.
    bool mayTry(long long key);
    void failed(long long key);
    void succeeded(long long key);

private:
    struct Wait {
        Clock::time_point until;
        std::chrono::milliseconds next;
    };
    const std::chrono::milliseconds first;
    const std::chrono::milliseconds longest;
    const std::function<Clock::time_point()> now;
    std::mutex mutex;
    std::unordered_map<long long, Wait> waits;  // guarded by mutex
};
