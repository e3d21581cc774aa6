#pragma once
// One plain GET of a small text from any web server, outside the cloud
// service's clients and login: the host's update check and the like.
//
// The host text is an origin ("http" or "https", "://", a host name, IPv4
// address or IPv6 literal, optionally ":" and a port) and the path is sent
// after it; both
// come from the host, so anything that would make the URL reach another
// server than the origin names (user info, a second host, a path that does
// not start with "/") is refused rather than sent.
//
// Every call makes its own one-handle pool (which also reads the test-only
// extra certificates) and drops it on return: no state, any thread, calls
// at the same time are independent. A call never takes longer than the
// limits below, however slowly the server connects, thinks or trickles.

#include <optional>
#include <string>

#include "net/RequestLimits.h"

class PlainFetch {
public:
    static constexpr int CONNECT_SECONDS = 2;
    static constexpr int TOTAL_SECONDS = 3;

    static RequestLimits limits() { return {CONNECT_SECONDS, TOTAL_SECONDS * 1000LL, RequestLimits::MIN_BYTES_PER_SECOND, 0}; }

    // The URL to ask when origin is an Endpoint of the form
    // scheme://host[:port] and path starts with "/"; nothing otherwise.
    static std::optional<std::string> address(const std::string& origin, const std::string& path);

    // The reply body (of any status), cut to cap bytes: reading stops once
    // cap bytes have come. Empty when no reply came (refused address,
    // connection, TLS or time-out failure, or a body cut short by the
    // deadline). May throw std::runtime_error (the client cannot be made).
    static std::string simpleGet(const std::string& origin, const std::string& path, long long cap);
};
