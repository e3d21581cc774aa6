#pragma once
// A TCP server on 127.0.0.1 that answers every request with bytes a test
// writes itself, for replies no HTTP library would send: endless status,
// header or chunk-size lines. Each connection reads the request head, then
// runs the script, then closes.
//
// Threads: one accepting thread and one thread per connection; the script
// runs on the connection's thread. stop() (and the destructor) ends every
// script at its next send and joins the threads.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RawHttpServer {
public:
    // Writes bytes to the client; false once the client is gone or the
    // server stops, and the script should then return.
    using Send = std::function<bool(const std::string& bytes)>;
    using Script = std::function<void(const Send& send)>;

    explicit RawHttpServer(Script script);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return boundPort; }
    // "http://127.0.0.1:<port>" + path, as the engine's loaders take it.
    std::wstring url(const std::string& path) const;
    void stop();

private:
    void acceptLoop();
    void serveConnection(int socket);

    Script script;
    int listener = -1;
    int boundPort = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex threadsMutex;
    std::vector<std::thread> connections;  // guarded by threadsMutex
};
