#pragma once
// How long one request may take, by kind. Every request of the engine has
// a deadline: a server that stalls, trickles or never ends its reply must
// not hold a load job, the loader or an upload for longer than this.
//
// connectSeconds bounds the TCP and TLS set-up. totalSeconds, when not 0,
// bounds the whole request. minBytesPerSecond over windows of slowSeconds
// (when slowSeconds is not 0) ends a request whose body bytes, sent or
// received, stop moving at a useful rate; it counts body bytes only, so
// endless header or chunk framing does not keep a request alive.

struct RequestLimits {
    static constexpr int CONNECT_SECONDS = 3;
    static constexpr long MIN_BYTES_PER_SECOND = 1024;

    int connectSeconds = CONNECT_SECONDS;
    int totalSeconds = 0;
    long minBytesPerSecond = MIN_BYTES_PER_SECOND;
    int slowSeconds = 0;

    // A small reply (a JSON object, a version text, a signed URL): the
    // server may think for a while, but the whole exchange ends in seconds.
    static RequestLimits reply() { return {CONNECT_SECONDS, 5, MIN_BYTES_PER_SECOND, 0}; }
    // One node or byte range (at most a few MB): a static reply that starts
    // at once and ends within seconds.
    static RequestLimits node() { return {CONNECT_SECONDS, 10, MIN_BYTES_PER_SECOND, 3}; }
    // A body of unknown size (a whole node table, a file list, an upload
    // part): no overall deadline, only the minimum rate.
    static RequestLimits stream() { return {CONNECT_SECONDS, 0, MIN_BYTES_PER_SECOND, 5}; }
};
