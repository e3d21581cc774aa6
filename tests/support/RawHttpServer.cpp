/*
 * Runs a loopback TCP listener whose accept loop starts one thread per connection. Each connection
 * thread reads a request head and hands the test's script a send function. The accept loop and
 * every poll use 50 ms timeouts, so each loop rechecks the shared stopping flag. stop() joins the
 * acceptor first, so no connection thread can be added after the list is taken and joined.
 */
#include "support/RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

RawHttpServer::RawHttpServer(Script script) : script(std::move(script)) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) throw std::runtime_error("RawHttpServer: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then reads the chosen port back.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        throw std::runtime_error("RawHttpServer: cannot listen on 127.0.0.1");
    }
    boundPort = ntohs(address.sin_port);
    acceptor = std::thread([this] { acceptLoop(); });
}

RawHttpServer::~RawHttpServer() { stop(); }

std::wstring RawHttpServer::url(const std::string& path) const {
    // Widened byte by byte, which works because the text is ASCII.
    const std::string text = "http://127.0.0.1:" + std::to_string(boundPort) + path;
    return std::wstring(text.begin(), text.end());
}

void RawHttpServer::stop() {
    // exchange lets only the first caller stop, so the destructor after an explicit stop() does
    // nothing.
    if (stopping.exchange(true)) return;
    if (acceptor.joinable()) acceptor.join();
    ::close(listener);
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> lock(threadsMutex);
        running.swap(connections);
    }
    for (std::thread& t : running) t.join();
}

void RawHttpServer::acceptLoop() {
    while (!stopping) {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        std::lock_guard<std::mutex> lock(threadsMutex);
        connections.emplace_back([this, socket] { serveConnection(socket); });
    }
}

void RawHttpServer::serveConnection(int socket) {
    // The request head: read until its blank line (the engine's requests
    // here have no body).
    std::string head;
    char buffer[4096];
    // Reading ends at the blank line, when the client closes (recv returns 0) or fails, on stop,
    // or once 65536 bytes have been read.
    while (!stopping && head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd waiting{socket, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    // The script runs only when a complete head arrived.
    if (!stopping && head.find("\r\n\r\n") != std::string::npos) {
        script([this, socket](const std::string& bytes) {
            size_t sent = 0;
            while (sent < bytes.size()) {
                if (stopping) return false;
                pollfd writable{socket, POLLOUT, 0};
                if (::poll(&writable, 1, 50) <= 0) continue;
                // MSG_NOSIGNAL makes a closed client return an error instead of raising SIGPIPE.
                const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return false;
                sent += static_cast<size_t>(n);
            }
            return true;
        });
    }
    ::close(socket);
}
