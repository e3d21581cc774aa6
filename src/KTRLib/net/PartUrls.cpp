/*
 * Pairs each slot's URL with a ready flag under one mutex; set and fillRest raise flags and wake
 * every waiter, and take waits on its own slot's flag.
 */
#include "net/PartUrls.h"

#include <utility>

#include "net/ApiText.h"

PartUrls::PartUrls(size_t count) : urls(count), ready(count, false) {}

PartUrls::~PartUrls() {
    for (std::string& url : urls) ApiText::wipe(url);
}

void PartUrls::set(size_t slot, std::string url) {
    std::lock_guard<std::mutex> lock(mutex);
    urls[slot] = std::move(url);
    ready[slot] = true;
    filled.notify_all();
}

void PartUrls::fillRest() {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t slot = 0; slot < ready.size(); ++slot) ready[slot] = true;
    filled.notify_all();
}

std::string PartUrls::take(size_t slot) {
    std::unique_lock<std::mutex> lock(mutex);
    filled.wait(lock, [&] { return ready[slot]; });
    std::string url = std::move(urls[slot]);
    // Leaves the slot empty for the destructor's wipe.
    urls[slot].clear();
    return url;
}
