#include "net/ReadBackoff.h"

#include <algorithm>

ReadBackoff::ReadBackoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
    : first(first), longest(std::max(first, longest)) {}

bool ReadBackoff::mayTry(long long key) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = waits.find(key);
    return it == waits.end() || Clock::now() >= it->second.until;
}

void ReadBackoff::failed(long long key) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = waits.find(key);
    if (it == waits.end()) it = waits.emplace(key, Wait{Clock::now(), first}).first;
    Wait& wait = it->second;
    wait.until = Clock::now() + wait.next;
    wait.next = std::min(wait.next * 2, longest);
}

void ReadBackoff::succeeded(long long key) {
    std::lock_guard<std::mutex> lock(mutex);
    waits.erase(key);
}
