#pragma once
// A pool of at most `capacity` keep-alive client handles, each carrying one
// request at a time. A request claims a free handle (waiting while all are
// busy), runs on it outside the pool's lock and releases it, so that its
// connection serves the next request.
//
// An unqueued pool (createUnqueued) never makes a claim wait: past its kept
// handles, a claim gets a handle of its own that is closed when released.
// Callers that must never be held by another caller's slow reply (the API
// calls of the host, the upload thread and a loader) share such a pool.
//
// Ownership is shared: every claim holds the pool, so an owner that drops or
// replaces its pool (a reset) never destroys a handle under a running
// request; the old pool and its connections go when its last claim ends.
//
// The extra trusted certificates (test-only) are read once, when the pool
// is made, so that every handle of a pool trusts the same set.
//
// Threads: claim and release take poolMutex, which is never held across a
// request; the handle vector, busy flags and release counts change only
// under it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "net/BodySink.h"
#include "net/HttpRequest.h"
#include "net/HttpResult.h"

class TrustedCertificates;

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
public:
    // One claimed handle; released when the claim ends.
    class Claim {
    public:
        Claim(std::shared_ptr<ConnectionPool> pool, size_t index);
        ~Claim();
        Claim(Claim&& other) noexcept;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        Claim& operator=(Claim&&) = delete;
        // Runs one request on the claimed handle.
        HttpResult perform(const HttpRequest& request, BodySink& sink);

    private:
        std::shared_ptr<ConnectionPool> pool;
        size_t index;
    };

    // capacity below 1 counts as 1. Reads the extra trusted certificates.
    static std::shared_ptr<ConnectionPool> create(size_t capacity);
    // A pool that keeps up to kept handles (below 1 counts as 1) and whose
    // claims never wait.
    static std::shared_ptr<ConnectionPool> createUnqueued(size_t kept);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // Waits for a free handle and claims it; handles are made on first need.
    Claim claim();
    // Waits until every request that runs now has ended; requests that
    // start meanwhile are not waited for, so a steady flow of them cannot
    // hold the caller.
    void waitIdle();
    // Claims a handle, runs the request and releases the handle. Within a
    // call's deadline (CallDeadline) it waits for a handle only until the
    // deadline and then fails as a request that timed out.
    HttpResult perform(const HttpRequest& request, BodySink& sink);

    size_t getCapacity() const { return capacity; }
    // Handles open now: those made so far (at most the capacity) and, in an
    // unqueued pool, the extra ones of the claims that run past it.
    size_t getHandleCount() const;

private:
    ConnectionPool(size_t capacity, bool unqueued, std::shared_ptr<const TrustedCertificates> extraTrust);
    void release(size_t index);
    // claim, giving up at until when one is given.
    std::optional<Claim> claimBefore(std::optional<std::chrono::steady_clock::time_point> until);

    const size_t capacity;
    const bool unqueued;
    const std::shared_ptr<const TrustedCertificates> extraTrust;
    mutable std::mutex poolMutex;
    std::condition_variable handleReleased;
    // Guarded by poolMutex; never shrinks. A slot past the capacity (only in
    // an unqueued pool) holds null while no claim holds it.
    std::vector<void*> handles;
    std::vector<bool> busy;                    // guarded by poolMutex
    std::vector<unsigned long long> releases;  // guarded by poolMutex; per slot
};
