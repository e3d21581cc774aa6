#pragma once
// One HTTP(S) request as the engine's clients describe it to HttpClient:
// method, absolute URL, extra headers, an optional bearer token, a body
// (from memory or produced piece by piece for a PUT), its limits, a check of
// the reply's head and an abort flag.
//
// The URL must be one that Endpoint::parse takes (HttpClient refuses any
// other unsent); it is sent as it is, path and query unchanged. Header names and values must
// hold no control bytes: a request with one is refused unsent, so that a
// value taken from a reply can never add a header of its own.
//
// Nothing of a request (URL, headers, token, body) ever appears in a message.

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/RequestLimits.h"

class ResponseHead;

struct HttpRequest {
    enum class Method { Get, Post, Put };
    // Fills at most capacity bytes of buffer with the next piece of a PUT
    // body and returns their number (0 only at the end); -1 cancels the
    // request.
    using BodySource = std::function<long long(char* buffer, size_t capacity)>;
    // Sees the final reply's status and headers before any body byte is
    // kept; false refuses the reply (the transfer ends, the connection is
    // dropped).
    using HeadCheck = std::function<bool(const ResponseHead& head)>;

    Method method = Method::Get;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent as "Authorization: Bearer " + token when not empty.
    std::string bearerToken;
    // The body of a POST, or of a PUT without a source.
    std::string body;
    // A PUT body of bodyLength bytes (sent as Content-Length) read from the
    // source; used when set.
    BodySource bodySource;
    long long bodyLength = 0;
    RequestLimits limits = RequestLimits::reply();
    HeadCheck acceptHead;
    // When it turns true the request ends within about a second.
    const std::atomic<bool>* abort = nullptr;
};
