#pragma once
// The one place where the engine's HTTP(S) requests are set up and run, on
// libcurl. Every request gets the same client settings: connect time-out and
// deadlines from its RequestLimits, keep-alive reuse of the handle's
// connection (a reused connection that the server closed meanwhile is
// re-opened by the library), TLS verification of peer and host name always
// on (plus the test-only extra certificates), http and https only, no
// redirects, no compressed encoding asked for, and the proxy settings of the
// environment.
//
// perform collects the reply's head, refuses a compressed body or a head
// larger than MAX_HEAD_BYTES, lets the request's check judge the head, and
// only then hands body bytes to the sink.
//
// Threads: a handle carries one request at a time (ConnectionPool hands each
// to one caller); perform runs the whole transfer on the calling thread and
// calls the request's callbacks and the sink there.

#include <string>

#include "net/BodySink.h"
#include "net/HttpRequest.h"
#include "net/HttpResult.h"

class TrustedCertificates;

class HttpClient {
public:
    // Status line and headers of one reply together, 1xx replies included:
    // a server that sends endless header lines is cut off here.
    static constexpr long long MAX_HEAD_BYTES = 64 * 1024;
    // The most body bytes the client library reads from a connection before
    // it hands them on as one piece (the library's own default, set so that
    // the bounds below it are the engine's). A receiver that stops at a
    // piece has had that piece read for it, at most this much.
    static constexpr long RECEIVE_BUFFER_BYTES = 16 * 1024;

    // Sets the client library up for the process; called when the library
    // loads and again (at no cost) by every pool.
    static void initialise();
    // A new handle; freed with closeHandle.
    static void* openHandle();
    static void closeHandle(void* handle);

    // Runs one request on the handle. An exception thrown by the sink, the
    // body source or the head check ends the transfer and is thrown again
    // from here, with the handle ready for the next request.
    //
    // Every request shares the deadline of its thread's call (CallDeadline)
    // when one is current: it is not sent once the deadline has passed, and
    // ends when the deadline passes, counting what its reply has brought
    // (the body of a 2xx reply only).
    // It ends stopped, or is not sent, while the engine stops every request
    // (RequestStop).
    static HttpResult perform(void* handle, const HttpRequest& request, BodySink& sink,
                              const TrustedCertificates* extraTrust);

    // A request that was not sent, with its reason as HttpResult::error.
    static HttpResult unsent(HttpResult::Outcome outcome, const std::string& why);
    // A request that was not sent because its call's deadline had passed:
    // failed, as a request that timed out.
    static HttpResult timedOut();
};
