/*
 * Tracks, per key, when a failed read may next be tried: failed pushes that time out and doubles
 * the next wait, mayTry compares it with the clock, and succeeded erases the key.
 */
#include "net/ReadBackoff.h"

#include <algorithm>

ReadBackoff::ReadBackoff(std::chrono::milliseconds first, std::chrono::milliseconds longest,
                         std::function<Clock::time_point()> now)
    : first(first), longest(std::max(first, longest)), now(std::move(now)) {}

bool ReadBackoff::mayTry(long long key) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = waits.find(key);
    return it == waits.end() || now() >= it->second.until;
}

void ReadBackoff::failed(long long key) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = waits.find(key);
    if (it == waits.end()) it = waits.emplace(key, Wait{now(), first}).first;
    Wait& wait = it->second;
    wait.until = now() + wait.next;
    // With the defaults of 1 s and 1 min, the waits run 1, 2, 4, 8, 16, 32, then 60 s each.
    wait.next = std::min(wait.next * 2, longest);
}

void ReadBackoff::succeeded(long long key) {
    std::lock_guard<std::mutex> lock(mutex);
    waits.erase(key);
}
