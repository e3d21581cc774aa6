#include "net/ConnectionPool.h"

#include <utility>

#include "core/ForkedChild.h"
#include "net/CallDeadline.h"
#include "net/HttpClient.h"
#include "net/TrustedCertificates.h"

ConnectionPool::Claim::Claim(std::shared_ptr<ConnectionPool> pool, size_t index)
    : pool(std::move(pool)), index(index) {}

ConnectionPool::Claim::Claim(Claim&& other) noexcept : pool(std::move(other.pool)), index(other.index) {}

ConnectionPool::Claim::~Claim() {
    if (pool) pool->release(index);
}

HttpResult ConnectionPool::Claim::perform(const HttpRequest& request, BodySink& sink) {
    void* handle;
    {
        std::lock_guard<std::mutex> lock(pool->poolMutex);
        handle = pool->handles[index];
    }
    return HttpClient::perform(handle, request, sink, pool->extraTrust.get());
}

std::shared_ptr<ConnectionPool> ConnectionPool::create(size_t capacity) {
    HttpClient::initialise();
    return std::shared_ptr<ConnectionPool>(
        new ConnectionPool(capacity < 1 ? 1 : capacity, false, TrustedCertificates::loadExtra()));
}

std::shared_ptr<ConnectionPool> ConnectionPool::createUnqueued(size_t kept) {
    HttpClient::initialise();
    return std::shared_ptr<ConnectionPool>(
        new ConnectionPool(kept < 1 ? 1 : kept, true, TrustedCertificates::loadExtra()));
}

ConnectionPool::ConnectionPool(size_t capacity, bool unqueued, std::shared_ptr<const TrustedCertificates> extraTrust)
    : capacity(capacity), unqueued(unqueued), extraTrust(std::move(extraTrust)) {}

ConnectionPool::~ConnectionPool() {
    // A forked child's copies of the connections are its parent's too:
    // closing one would end the parent's TLS session on it (a close alert
    // goes out on the shared socket). The child's exit leaves them be.
    if (ForkedChild::now()) return;
    // No claim is alive: each holds the pool.
    for (void* handle : handles)
        if (handle != nullptr) HttpClient::closeHandle(handle);
}

ConnectionPool::Claim ConnectionPool::claim() {
    std::optional<Claim> claimed = claimBefore(std::nullopt);
    return std::move(*claimed);
}

std::optional<ConnectionPool::Claim> ConnectionPool::claimBefore(
    std::optional<std::chrono::steady_clock::time_point> until) {
    std::unique_lock<std::mutex> lock(poolMutex);
    for (;;) {
        for (size_t i = 0; i < busy.size(); ++i) {
            if (!busy[i]) {
                if (handles[i] == nullptr) handles[i] = HttpClient::openHandle();
                busy[i] = true;
                return Claim(shared_from_this(), i);
            }
        }
        if (handles.size() < capacity || unqueued) {
            handles.push_back(HttpClient::openHandle());
            busy.push_back(true);
            releases.push_back(0);
            return Claim(shared_from_this(), handles.size() - 1);
        }
        if (!until) {
            handleReleased.wait(lock);
        } else if (handleReleased.wait_until(lock, *until) == std::cv_status::timeout) {
            return std::nullopt;
        }
    }
}

HttpResult ConnectionPool::perform(const HttpRequest& request, BodySink& sink) {
    // A call with a deadline waits for a handle no longer than it allows: a
    // handle held by another thread's slow reply must not hold it.
    const CallDeadline* deadline = CallDeadline::current();
    std::optional<Claim> claimed = claimBefore(deadline ? std::optional(deadline->end()) : std::nullopt);
    if (!claimed) return HttpClient::timedOut();
    return claimed->perform(request, sink);
}

void ConnectionPool::waitIdle() {
    std::unique_lock<std::mutex> lock(poolMutex);
    std::vector<std::pair<size_t, unsigned long long>> running;
    for (size_t i = 0; i < busy.size(); ++i)
        if (busy[i]) running.emplace_back(i, releases[i]);
    handleReleased.wait(lock, [&] {
        for (const auto& [slot, count] : running)
            if (releases[slot] == count) return false;
        return true;
    });
}

size_t ConnectionPool::getHandleCount() const {
    std::lock_guard<std::mutex> lock(poolMutex);
    size_t open = 0;
    for (void* handle : handles) open += handle != nullptr ? 1 : 0;
    return open;
}

void ConnectionPool::release(size_t index) {
    void* extra = nullptr;
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        busy[index] = false;
        ++releases[index];
        // A handle past the kept ones served one claim that found every
        // kept handle busy; its connection is not kept.
        if (index >= capacity) std::swap(extra, handles[index]);
    }
    // Closed outside the lock: closing may wait on the connection's socket.
    if (extra != nullptr) HttpClient::closeHandle(extra);
    // Claimers and waitIdle callers share the condition: wake them all.
    handleReleased.notify_all();
}
