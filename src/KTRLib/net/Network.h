#pragma once
// The connections of one streamed cloud: a pool of keep-alive HTTP(S)
// clients for the server named by the cloud's URL, one per hardware thread,
// so that the load jobs of many nodes fetch in parallel.
//
// Threads: processQuery is called at once by every load job of diskPool and,
// while the cloud is opened, by the loader's thread. A client is claimed and
// released under poolMutex, which is never held across a request, so each
// client carries one request at a time and a caller that finds every client
// busy waits for a release. The URL parts are set by the constructor and only
// read afterwards.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Client;
}

class Network {
public:
    // Connect, read and write time-out of every request, in seconds. The
    // loader holds the engine lock exclusively while "?info" and "?tree" are
    // fetched, so a silent server must give up within seconds, not minutes.
    static constexpr int REQUEST_TIMEOUT_SECONDS = 3;

    // Receives a reply body piece by piece; returning false stops the
    // transfer (the connection is then dropped, not reused).
    using BodySink = std::function<bool(const char* data, size_t length)>;

    // Parses scheme://host:port/path (every space of the URL becomes "%20")
    // and builds the pool. Throws std::invalid_argument for a URL that is not
    // http or https with a host, an explicit port and a path.
    explicit Network(const std::wstring& url);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // GET path + query; copies at most capacity bytes of the body into
    // destination. Returns the body's length, 0 when no reply came. A body
    // longer than capacity is not read to its end: the result is then some
    // length above capacity, which every caller treats as a wrong length.
    long long processQuery(const std::string& query, char* destination, long long capacity);
    // GET path + query, the body handed to sink. Returns the number of body
    // bytes received, 0 when no reply came.
    long long processQuery(const std::string& query, const BodySink& sink);

    // While false every query returns 0 without a request.
    void setNetworkState(bool state) { networkState = state; }

    const std::string& getScheme() const { return scheme; }
    const std::string& getHost() const { return host; }
    const std::string& getPort() const { return port; }
    const std::string& getPath() const { return path; }
    size_t getClientCount() const { return dataConnectionClients.size(); }

    // For tests only: certificates (a PEM file) that HTTPS clients built
    // afterwards trust in addition to the system's store. Verification itself
    // is never switched off. An empty path trusts the system store alone.
    static void setExtraTrustedCertificates(const std::string& pemPath);

private:
    size_t claimClient();
    void releaseClient(size_t index);
    // extraTrust: the PEM file of setExtraTrustedCertificates, empty for
    // plain HTTP or when none is set.
    void configureClient(httplib::Client& client, const std::string& extraTrust) const;

    std::atomic<bool> networkState{false};
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
    std::vector<std::unique_ptr<httplib::Client>> dataConnectionClients;
    std::vector<bool> dataConnectionBusy;  // guarded by poolMutex
    std::mutex poolMutex;
    std::condition_variable clientReleased;
};
