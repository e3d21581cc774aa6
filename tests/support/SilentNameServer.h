#pragma once
// A name server that never answers, for the thread that makes the object:
// that thread (and every thread it starts later, such as the client
// library's resolver threads) moves into a network namespace and a mount
// namespace of its own, where the loopback interface is up, a UDP socket on
// 127.0.0.1:53 takes every query and answers none, and /etc/resolv.conf
// names only that server. Every host-name look-up of those threads then
// waits out the resolver's whole time-outs. Other threads of the process
// and other processes see nothing of it; both namespaces go with their
// last thread.
//
// Needs the rights to make namespaces and mount (root in most containers):
// where they are refused, active() is false and skipReason() says why.
//
// Threads: make and drop the object on the same thread, and drop it only
// after that thread's requests have ended.

#include <string>

class SilentNameServer {
public:
    SilentNameServer();
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    bool active() const { return socket >= 0; }
    const std::string& skipReason() const { return reason; }

private:
    void refused(const std::string& step);

    int socket = -1;
    std::string folder;
    std::string reason;
};
