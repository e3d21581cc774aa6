#pragma once
// The connections of one streamed cloud: a ConnectionPool of keep-alive
// HTTP(S) handles for the server named by the cloud's URL, one per hardware
// thread, so that the load jobs of many nodes fetch in parallel.
//
// Threads: processQuery is called at once by every load job of diskPool and
// by the loader's thread while the cloud is opened (before the engine lock
// is taken). The pool does its own locking and never holds its lock across a
// request. The URL parts are set by the constructor and only read afterwards.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "net/BodySink.h"
#include "net/HttpRequest.h"
#include "net/RequestLimits.h"

class ConnectionPool;

class Network {
public:
    // Parses scheme://host:port/path as an Endpoint (every space and
    // non-ASCII byte of the path is percent-encoded first) and builds the
    // pool. Throws std::invalid_argument for a URL that Endpoint refuses or
    // that has no explicit port or no path. The host may be an IPv6
    // literal ("http://[::1]:8080/a.ktr").
    explicit Network(const std::wstring& url);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // GET path + query; copies at most capacity bytes of the body into
    // destination. Returns the body's length, 0 when no 2xx reply came. A
    // body longer than capacity is not read to its end: the result is then
    // some length above capacity, which every caller treats as a wrong
    // length.
    long long processQuery(const std::string& query, char* destination, long long capacity,
                           const RequestLimits& limits = RequestLimits::node());
    // GET path + query, the body handed to the sink. Only a 2xx reply that
    // acceptHead (when given) also accepts is data; any other reply is
    // refused at its head, its refusal printed, and counts as no reply.
    // Returns the number of body bytes received, 0 when no reply came.
    long long processQuery(const std::string& query, BodySink& sink, const RequestLimits& limits,
                           const HttpRequest::HeadCheck& acceptHead = nullptr);

    // While false every query returns 0 without a request.
    void setNetworkState(bool state) { networkState = state; }

    const std::string& getScheme() const { return scheme; }
    const std::string& getHost() const { return host; }
    const std::string& getPort() const { return port; }
    const std::string& getPath() const { return path; }
    // The pool's capacity: the most requests in flight at once.
    size_t getClientCount() const;

    // For tests only: certificates (a PEM file) that HTTPS pools built
    // afterwards trust in addition to the system's store. Verification itself
    // is never switched off. An empty path trusts the system store alone.
    static void setExtraTrustedCertificates(const std::string& pemPath);

private:
    std::atomic<bool> networkState{false};
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
    std::shared_ptr<ConnectionPool> pool;
};
