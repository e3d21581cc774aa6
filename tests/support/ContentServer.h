#pragma once
// An HTTPS loopback imitation of the cloud service's content server: it
// keeps objects (byte strings) by path and answers ranged GETs of them with
// exact 206 replies (each with the object's ETag), or, when a test asks,
// with hostile, slow or broken ones. While it
// lives, the engine's content-server address points at it and its test
// authority is trusted; the destructor restores both and drops the ranged-
// read pool, so that no later test reuses its connections.
//
// Threads: objects, modes and scripted failures may change from the test's
// thread while requests are served (each request takes a snapshot).

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/ServiceEndpoints.h"
#include "support/LoopbackServer.h"
#include "support/ServiceSettingsScope.h"

class ContentServer {
public:
    // What every reply that no scripted failure covers looks like.
    enum class Mode {
        Exact,        // 206, Content-Range and Content-Length of the range asked for
        IgnoreRange,  // 200 with the whole object
        Short,        // 206 naming the range, one byte fewer in the body
        Long,         // 206 naming the range, ten bytes more in the body
        WrongRange,   // 206 of the range one byte later
        ErrorPage,    // 403 with an HTML page
    };
    static constexpr const char* CONTENT_PREFIX = "/content";

    ContentServer();
    ~ContentServer();
    ContentServer(const ContentServer&) = delete;
    ContentServer& operator=(const ContentServer&) = delete;

    // Stores (or replaces, as a new upload does) the object at path.
    void put(const std::string& path, std::vector<uint8_t> bytes);
    // The signed URL of an object: the content address, the path and a
    // signature query.
    std::string signedUrl(const std::string& path) const;
    void setMode(Mode mode);
    // The next requests are answered with these statuses and an error page,
    // one each, before the mode applies again.
    void failNext(std::vector<int> statuses);
    // Exact replies send their body in pieces of step bytes, one piece
    // every `every` (a slow line); step 0 sends them at once again.
    void setPace(size_t step, std::chrono::milliseconds every);
    // The next exact replies whose body is longer than `after` bytes, one
    // each, break off after `after` bytes (a lost connection).
    void cutNext(std::vector<long long> after);
    // The ETag every reply of the object at path carries: a new one for
    // each put.
    std::string etag(const std::string& path) const;

    // The Range header of every request for path, in arrival order.
    std::vector<std::string> ranges(const std::string& path) const;
    size_t requestCount() const { return server_.requests().size(); }
    void clearRequests() { server_.clearRequests(); }
    LoopbackServer& server() { return server_; }
    std::string origin() const { return server_.origin(); }

private:
    void answer(const httplib::Request& request, httplib::Response& response);

    ServiceSettingsScope settings;  // first: restored after the server stops
    LoopbackServer server_;
    mutable std::mutex mutex;  // guards the three below
    struct Object {
        std::shared_ptr<const std::string> bytes;
        std::string etag;
    };
    std::map<std::string, Object> objects;
    Mode mode = Mode::Exact;
    std::deque<int> failures;
    size_t paceStep = 0;
    std::chrono::milliseconds paceEvery{0};
    std::deque<long long> cuts;
    unsigned puts = 0;
};
