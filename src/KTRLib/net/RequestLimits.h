#pragma once
// How long one request may take, by kind. Every request of the engine has
// a deadline: a server that stalls, trickles or never ends its reply must
// not hold a load job, the loader or an upload for longer than this.
//
// connectSeconds bounds the TCP and TLS set-up. totalMilliseconds, when not
// 0, bounds the whole request: to the millisecond, so that tries sharing a
// deadline get what is left of it, not a rounded-up second more.
// minBytesPerSecond over windows of slowSeconds (when slowSeconds is not 0)
// ends a request whose body bytes, sent or received, stop moving at a useful
// rate; it counts body bytes only, so endless header or chunk framing does
// not keep a request alive.
//
// A reply whose size the engine knows before it asks (a node, a node
// table, a model image) gets a bound that grows with that size: a fixed
// part for the server to start, plus the size at a floor rate below which a
// user would rather see the request fail than wait. A server can thus hold
// a request no longer than its size allows, whatever it sends.
//
// Threads: the floor rate and fixed part are process-wide atomics; any
// thread may read them while a test sets them.

struct RequestLimits {
    static constexpr int CONNECT_SECONDS = 3;
    static constexpr long MIN_BYTES_PER_SECOND = 1024;
    // The sized bound: FIXED_SECONDS + size / FLOOR_BYTES_PER_SECOND (64 KiB/s,
    // about half a megabit).
    static constexpr int FIXED_SECONDS = 10;
    static constexpr long long FLOOR_BYTES_PER_SECOND = 64 * 1024;

    int connectSeconds = CONNECT_SECONDS;
    long long totalMilliseconds = 0;
    long minBytesPerSecond = MIN_BYTES_PER_SECOND;
    int slowSeconds = 0;

    // A small reply (a JSON object, a version text, a signed URL): the
    // server may think for a while, but the whole exchange ends in seconds.
    static RequestLimits reply() { return {CONNECT_SECONDS, 5000, MIN_BYTES_PER_SECOND, 0}; }
    // One node or byte range of bytes: a static reply that starts at once.
    static RequestLimits node(long long bytes = 0) {
        return {CONNECT_SECONDS, boundSeconds(bytes) * 1000LL, MIN_BYTES_PER_SECOND, 3};
    }
    // A larger body of known size (a node table, a model image).
    static RequestLimits sized(long long bytes) {
        return {CONNECT_SECONDS, boundSeconds(bytes) * 1000LL, MIN_BYTES_PER_SECOND, 5};
    }
    // A reply of unknown size, up to maxBytes, that a host call waits on:
    // never more than the bound of maxBytes; within that, the call's
    // CallDeadline gives it the sized bound of what it has brought.
    static RequestLimits growing(long long maxBytes) {
        return {CONNECT_SECONDS, boundSeconds(maxBytes) * 1000LL, MIN_BYTES_PER_SECOND, 5};
    }
    // A body of unknown size that no host call waits on (an upload part):
    // no overall deadline, only the minimum rate.
    static RequestLimits stream() { return {CONNECT_SECONDS, 0, MIN_BYTES_PER_SECOND, 5}; }

    // The fixed part plus bytes at the floor rate, in whole seconds.
    static int boundSeconds(long long bytes);
    // Test-only (not exported): another floor rate and fixed part (which may
    // be 0), so that a test of a slow server ends in seconds; a floor rate of
    // 0 restores both defaults.
    static void setBoundForTesting(long long floorBytesPerSecond, int fixedSeconds);
};
