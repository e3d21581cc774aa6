#include "net/PlainFetch.h"

#include <memory>

#include "net/BodySink.h"
#include "net/ConnectionPool.h"
#include "net/Endpoint.h"
#include "net/HttpRequest.h"
#include "net/UrlText.h"

std::optional<std::string> PlainFetch::address(const std::string& origin, const std::string& path) {
    const std::optional<Endpoint> base = Endpoint::parse(origin);
    if (!base || base->hasPath() || base->hasQuery() || path.empty() || path[0] != '/') return std::nullopt;
    // Spaces and non-ASCII bytes of the path are encoded; a control byte
    // refuses it. Whatever the path holds, the URL must still name the
    // origin's server.
    const std::string url = base->origin() + UrlText::encodePath(path);
    const std::optional<Endpoint> whole = Endpoint::parse(url);
    if (!whole || !whole->sameOrigin(*base)) return std::nullopt;
    return url;
}

std::string PlainFetch::simpleGet(const std::string& origin, const std::string& path, long long cap) {
    const std::optional<std::string> url = address(origin, path);
    if (!url) return std::string();
    HttpRequest request;
    request.url = *url;
    request.limits = limits();
    std::string body;
    BodySink sink = BodySink::intoString(body, cap);
    const HttpResult result = ConnectionPool::create(1)->perform(request, sink);
    const bool cutAtCap = result.outcome == HttpResult::Outcome::Stopped && sink.overflowed();
    if (!result.replied() && !cutAtCap) return std::string();
    return body;
}
