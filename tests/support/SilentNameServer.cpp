#include "support/SilentNameServer.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Brings the namespace's loopback interface up (a new namespace starts with
// it down, and every query would fail at once instead of waiting).
bool loopbackUp() {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(probe, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(probe, SIOCSIFFLAGS, &request) == 0;
    ::close(probe);
    return up;
}

}  // namespace

SilentNameServer::SilentNameServer() {
    char pattern[] = "/tmp/ktr_resolver_XXXXXX";
    if (!mkdtemp(pattern)) {
        refused("mkdtemp");
        return;
    }
    folder = pattern;
    const std::string conf = folder + "/resolv.conf";
    {
        // One server, no search domains: a look-up asks 127.0.0.1:53 and
        // nothing else.
        std::ofstream out(conf);
        out << "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
        if (!out) {
            refused("writing resolv.conf");
            return;
        }
    }
    // A multi-threaded process may move one thread: the mount namespace
    // takes a copy of the thread's file-system state with it.
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        refused("unshare");
        return;
    }
    // Nothing mounted here may reach the namespace the thread came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        refused("making the mounts private");
        return;
    }
    if (::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        refused("mounting resolv.conf");
        return;
    }
    if (!loopbackUp()) {
        refused("bringing the loopback interface up");
        return;
    }
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (udp < 0 || ::bind(udp, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        refused("binding 127.0.0.1:53");
        if (udp >= 0) ::close(udp);
        return;
    }
    socket = udp;
}

SilentNameServer::~SilentNameServer() {
    if (socket >= 0) ::close(socket);
    if (!folder.empty()) {
        ::unlink((folder + "/resolv.conf").c_str());
        ::rmdir(folder.c_str());
    }
}

void SilentNameServer::refused(const std::string& step) {
    reason = "no private name server (" + step + ": " + std::strerror(errno) +
             "); the stalled look-up is not tested";
}
