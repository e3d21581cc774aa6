#pragma once
// One keep-alive HTTPS client of the cloud service's API origin, with
// default headers that every request of this client carries. Each request
// runs on a connection of its own: the client keeps a few connections alive
// and a request that finds them all busy opens another, so no caller ever
// waits for another caller's request (a list trickling in on one thread
// never holds an account request, a login or a part URL of another).
//
// The bearer token is part of each request, never a setting of the client:
// whoever sends a request names its token in the same step, so one thread
// can never send with a token that another thread set meanwhile.
//
// The client refuses to send anything when its origin is not an https origin
// (scheme, host, optional port, no path): the token and the user's
// credentials travel only over verified TLS, and only to that origin (the
// client follows no redirect).
//
// Threads: any; the connection pool does the locking. A client that is
// dropped while a request runs on it lives until that request ends.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/ConnectionPool.h"
#include "net/HttpRequest.h"
#include "net/HttpResult.h"

class ApiClient {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // Largest reply body kept by default; a longer reply counts as no usable
    // reply (HttpResult::tooLarge). Calls whose replies grow with the account
    // (the file list) pass a larger cap of their own.
    static constexpr long long MAX_REPLY_BYTES = 16LL * 1024 * 1024;
    // Connections kept alive between requests: the host's calls, the
    // upload thread's actions and a loader's signed URL at once.
    static constexpr size_t KEPT_CONNECTIONS = 4;
    // Of the body of a reply whose status is not 2xx, at most this much is
    // taken, and dropped; the piece that passes it ends the request, which
    // counts as replied. With that piece, at most ERROR_BODY_BYTES +
    // HttpClient::RECEIVE_BUFFER_BYTES (32 KiB) of the body are read.
    static constexpr long long ERROR_BODY_BYTES = 16 * 1024;

    ApiClient(std::string origin, Headers defaultHeaders);

    // Sends method target (path and query, already encoded) with the token
    // as bearer token, the default headers and the extra headers; the body
    // of a 2xx reply (at most maxReplyBytes) goes into reply. A reply that
    // announces or brings more is cut off as soon as that is known, with
    // tooLarge set and reply left empty. The body of any other reply is
    // dropped (reply left empty).
    HttpResult send(HttpRequest::Method method, const std::string& target, const std::string& token,
                    const Headers& extraHeaders, const std::string& body, std::string& reply,
                    long long maxReplyBytes = MAX_REPLY_BYTES);

    // Waits until the requests that run on the client now have ended (a
    // reset replaces clients once their requests in flight are done).
    void waitIdle();

    // Whether the origin is one the client sends to.
    static bool isApiOrigin(const std::string& origin);

private:
    const std::string origin;
    const Headers defaultHeaders;
    const std::shared_ptr<ConnectionPool> pool;
};
