#include "support/LoopbackServer.h"

#include <algorithm>
#include <stdexcept>

#include <sys/socket.h>

#include "support/TestCertificate.h"

namespace {

// Enough threads that the engine's keep-alive clients (one connection each,
// held between requests) never queue behind each other in the server.
constexpr size_t SERVER_THREADS = 96;

// Idle keep-alive connections hold a server thread this long after their
// last request, and stop() waits for them.
constexpr time_t KEEP_ALIVE_SECONDS = 2;

}  // namespace

// Under ThreadSanitizer: the HTTP library is Debian's compiled build, not
// instrumented, so its function-local statics (the regexes it parses with)
// look initialised without synchronisation, and its own copies show up only
// through the interceptors. Ignore the interceptors called from that library;
// every access of this project's code, including callbacks the library makes
// into it, is still checked. Mesa's software rasteriser (the GL of the
// drawing tests) is not instrumented either and synchronises its worker
// threads with its own futex locks, which the sanitizer cannot see.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\nrace:swrast_dri.so\n";
}

LoopbackServer::LoopbackServer(Scheme scheme) : LoopbackServer(scheme, TestCertificate::DEFAULT_AUTHORITY_NAME) {}

LoopbackServer::LoopbackServer(Scheme scheme, Loopback loopback)
    : LoopbackServer(scheme, TestCertificate::DEFAULT_AUTHORITY_NAME, loopback) {}

LoopbackServer::LoopbackServer(Scheme scheme, const std::string& authorityName)
    : LoopbackServer(scheme, authorityName, Loopback::V4) {}

LoopbackServer::LoopbackServer(Scheme scheme, const std::string& authorityName, Loopback loopback)
    : scheme(scheme), loopback(loopback) {
    if (scheme == Scheme::Https) {
        certificate = std::make_unique<TestCertificate>(authorityName);
        server = std::make_unique<httplib::SSLServer>(certificate->serverCertificate(), certificate->serverKey());
    } else {
        server = std::make_unique<httplib::Server>();
    }
    if (!server->is_valid()) throw std::runtime_error("LoopbackServer: server not valid");
    server->set_keep_alive_max_count(1000000);
    server->set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
    // Replies go out as headers and body in two writes: without this the body
    // waits for the client's delayed acknowledgement of the headers.
    server->set_tcp_nodelay(true);
    const auto route = [this](const httplib::Request& request, httplib::Response& response) {
        serve(request, response);
    };
    server->Get(".*", route);
    server->Post(".*", route);
    server->Put(".*", route);
    server->Delete(".*", route);
    server->Patch(".*", route);

    const char* address = loopback == Loopback::V6 ? "::1" : "127.0.0.1";
    socket_t listening = INVALID_SOCKET;
    server->set_socket_options([&listening](socket_t socket) {
        httplib::default_socket_options(socket);
        listening = socket;
    });
    boundPort = server->bind_to_any_port(address);
    server->set_socket_options(httplib::default_socket_options);
    if (boundPort <= 0) throw std::runtime_error(std::string("LoopbackServer: cannot bind ") + address);
    // The library's build listens with a backlog of 5: a test that opens
    // more connections at once than that sees the rest dropped and retried
    // by TCP only after a second. Listening again raises the backlog.
    if (listening != INVALID_SOCKET) ::listen(listening, SOMAXCONN);
    // The listener thread makes its task queue before its first accept. Made
    // there, the workers would be created while a test's first requests
    // already wait in the listen backlog (five places in the library's
    // build); under a sanitizer that takes about a second, the backlog
    // overflows and dropped connections are retried only after 1 s and 3 s.
    // So the workers exist before the constructor returns, and the library
    // takes them over.
    workers = std::make_unique<httplib::ThreadPool>(SERVER_THREADS);
    server->new_task_queue = [this] { return workers.release(); };
    listener = std::thread([this] { server->listen_after_bind(); });
    // stop() before the accept loop runs would be lost: wait for it.
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() { stop(); }

std::string LoopbackServer::origin() const {
    return std::string(scheme == Scheme::Https ? "https" : "http") +
           (loopback == Loopback::V6 ? "://[::1]:" : "://127.0.0.1:") + std::to_string(boundPort);
}

std::wstring LoopbackServer::url(const std::string& path) const {
    const std::string text = origin() + path;
    std::wstring wide;
    // Test paths are ASCII or UTF-8; decode UTF-8 so that non-ASCII names
    // reach the engine as the code points a host would pass.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        wide.push_back(static_cast<wchar_t>(cp));
        i += 1 + extra;
    }
    return wide;
}

const std::string& LoopbackServer::authorityFile() const {
    static const std::string none;
    return certificate ? certificate->authorityFile() : none;
}

void LoopbackServer::setHandler(Handler h) {
    std::lock_guard<std::mutex> lock(mutex);
    handler = std::move(h);
}

void LoopbackServer::setReply(const std::string& target, std::string body) {
    std::lock_guard<std::mutex> lock(mutex);
    fixedReplies[target] = std::move(body);
}

void LoopbackServer::setDelay(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(mutex);
    delay = d;
}

void LoopbackServer::holdReplies() {
    std::lock_guard<std::mutex> lock(mutex);
    held = true;
}

void LoopbackServer::releaseReplies() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
    }
    holdChanged.notify_all();
}

void LoopbackServer::setTrickle(const std::string& target, std::string body, std::chrono::milliseconds every,
                                size_t step) {
    std::lock_guard<std::mutex> lock(mutex);
    trickles[target] = Trickle{std::move(body), every, step < 1 ? 1 : step};
}

void LoopbackServer::trickle(Trickle plan, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/octet-stream", [this, plan](size_t offset, httplib::DataSink& sink) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (holdChanged.wait_for(lock, plan.every, [this] { return stopping; })) return false;
            }
            if (offset >= plan.body.size()) {
                sink.done();
                return true;
            }
            const size_t n = std::min(plan.step, plan.body.size() - offset);
            return sink.write(plan.body.data() + offset, n);
        });
}

std::vector<LoopbackServer::Received> LoopbackServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

std::vector<std::string> LoopbackServer::targets() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const Received& r : received) out.push_back(r.target);
    return out;
}

void LoopbackServer::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex);
    received.clear();
}

void LoopbackServer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return;
        stopping = true;
    }
    holdChanged.notify_all();
    server->stop();
    if (listener.joinable()) listener.join();
    // Only when the listener never took the workers over.
    if (workers) workers->shutdown();
}

void LoopbackServer::serve(const httplib::Request& request, httplib::Response& response) {
    const int now = ++inFlight;
    int seen = maxInFlightCount.load();
    while (now > seen && !maxInFlightCount.compare_exchange_weak(seen, now)) {
    }
    Handler answer;
    std::string fixed;
    bool hasFixed = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        received.push_back({request.method, request.target, request.headers, request.body, request.remote_port});
        holdChanged.wait(lock, [this] { return !held || stopping; });
        if (delay.count() > 0) holdChanged.wait_for(lock, delay, [this] { return stopping; });
        const auto trickled = trickles.find(request.target);
        const auto it = fixedReplies.find(request.target);
        if (trickled != trickles.end()) {
            trickle(trickled->second, response);
            --inFlight;
            return;
        }
        if (it != fixedReplies.end()) {
            fixed = it->second;
            hasFixed = true;
        } else {
            answer = handler;
        }
    }
    if (hasFixed) {
        response.set_content(fixed, "application/octet-stream");
    } else if (answer) {
        answer(request, response);
    } else {
        response.status = 404;
    }
    --inFlight;
}
