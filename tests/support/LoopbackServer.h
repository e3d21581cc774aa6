#pragma once
// A real HTTP or HTTPS server on 127.0.0.1 with an ephemeral port, for tests
// and benchmarks of the engine's clients. It records every request exactly as
// it arrived (method, raw target, headers, body), answers through a handler
// that a test installs, and has hooks for hostile servers: fixed bodies for
// exact targets, a delay before every reply, and held replies (a server that
// accepts and then stays silent).
//
// The HTTPS variant serves a certificate for 127.0.0.1 made at start-up and
// signed by a test authority; authorityFile() names that authority's PEM
// file, which nothing trusts unless a test says so.
//
// Threads: requests are served on the server's own pool of threads; every
// member may be called from the test's thread while requests run.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestCertificate;

class LoopbackServer {
public:
    enum class Scheme { Http, Https };
    // The loopback address it listens on: 127.0.0.1, or ::1 (whose origin
    // names it as the IPv6 literal [::1]).
    enum class Loopback { V4, V6 };
    struct Received {
        std::string method;
        std::string target;
        httplib::Headers headers;
        std::string body;
        // The client's port: requests on one kept-alive connection share it.
        int remotePort = 0;
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Starts listening at once; the constructor returns once the server runs.
    explicit LoopbackServer(Scheme scheme = Scheme::Http);
    // An https server whose test authority has this name (see TestCertificate).
    LoopbackServer(Scheme scheme, const std::string& authorityName);
    // A server on the given loopback address (its certificate names
    // 127.0.0.1 only).
    LoopbackServer(Scheme scheme, Loopback loopback);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return boundPort; }
    // "http://127.0.0.1:<port>", "http://[::1]:<port>" or "https://...".
    std::string origin() const;
    // origin() + path as the wide string that the engine's loaders take.
    std::wstring url(const std::string& path) const;
    // HTTPS only: PEM file of the authority that signed the server's certificate.
    const std::string& authorityFile() const;

    // Answers every request that no fixed reply covers (default: 404).
    void setHandler(Handler handler);
    // Serves body for requests whose raw target is exactly target.
    void setReply(const std::string& target, std::string body);
    // Waits this long before every reply.
    void setDelay(std::chrono::milliseconds delay);
    // Replies wait until releaseReplies() or stop(): a silent server.
    void holdReplies();
    void releaseReplies();

    // Serves body for requests whose raw target is exactly target in pieces
    // of `step` bytes, one piece every `every` (chunked): a server that
    // trickles its reply. Ends early when the client goes or stop() runs.
    void setTrickle(const std::string& target, std::string body, std::chrono::milliseconds every, size_t step = 1);

    std::vector<Received> requests() const;
    std::vector<std::string> targets() const;
    void clearRequests();
    // Most requests ever being answered at the same moment.
    int maxInFlight() const { return maxInFlightCount.load(); }

    // Stops listening and ends the served connections; the port is closed
    // afterwards. Called by the destructor.
    void stop();

private:
    LoopbackServer(Scheme scheme, const std::string& authorityName, Loopback loopback);
    struct Trickle {
        std::string body;
        std::chrono::milliseconds every;
        size_t step;
    };
    void serve(const httplib::Request& request, httplib::Response& response);
    void trickle(Trickle plan, httplib::Response& response);

    std::unique_ptr<TestCertificate> certificate;
    std::unique_ptr<httplib::Server> server;
    // Made by the constructor, handed to the server when it starts listening.
    std::unique_ptr<httplib::TaskQueue> workers;
    std::thread listener;
    int boundPort = 0;
    Scheme scheme;
    Loopback loopback = Loopback::V4;

    mutable std::mutex mutex;  // guards everything below but the atomics
    std::condition_variable holdChanged;
    Handler handler;
    std::map<std::string, std::string> fixedReplies;
    std::chrono::milliseconds delay{0};
    bool held = false;
    bool stopping = false;
    std::vector<Received> received;
    std::map<std::string, Trickle> trickles;

    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlightCount{0};
};
