#pragma once
// One URL as the engine takes it, parsed by libcurl's URL API, the parser
// of the library that later sends it: whatever the engine judges (scheme,
// host, port, path) is what the request goes to. Every URL the engine uses
// passes here: streamed clouds, the API origin, the content server and its
// signed URLs, presigned upload URLs, plain fetches, and every request that
// HttpClient sends.
//
// A usable URL is absolute, http or https, with a host and no user
// information, no fragment and no zone id; it holds no control byte, blank
// or non-ASCII byte (callers encode those first). The host is written as a
// host name or IPv4 address (letters, digits, '.', '-', '_') or as an IPv6
// literal in brackets, exactly as the parser reads it: no percent-encoded,
// shortened or otherwise rewritten host or port ("1.2.3", "%68ost",
// "[0:0::1]", ":080") is taken, so that no text means one server to a check
// and another to the connection. An explicit port is 1 to 65535.
//
// Path and query are kept as written (dot segments and escapes included)
// and sent unchanged.

#include <optional>
#include <string>

class Endpoint {
public:
    // The endpoint of url, or nothing; why (when given) then says what was
    // wrong, in words fit for a message ("bad host", "no scheme", ...).
    static std::optional<Endpoint> parse(const std::string& url, std::string* why = nullptr);

    const std::string& getScheme() const { return scheme; }
    // As written; an IPv6 literal with its brackets.
    const std::string& getHost() const { return host; }
    // The explicit port as written, or empty.
    const std::string& getPort() const { return port; }
    // The path as written ("/" when none was).
    const std::string& getPath() const { return path; }
    // Whether a '/' follows the host and port in the text ("https://h"
    // and "https://h?q" have none).
    bool hasPath() const { return pathWritten; }
    bool hasQuery() const { return !query.empty(); }
    // scheme "://" host [":" port]
    std::string origin() const;
    // host [":" port], as written.
    std::string authority() const;
    // The request target: path, then "?" and the query when there is one.
    std::string target() const;
    // Whether other names the same scheme, host and port.
    bool sameOrigin(const Endpoint& other) const { return origin() == other.origin(); }

private:
    Endpoint() = default;
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
    std::string query;
    bool pathWritten = false;
};
