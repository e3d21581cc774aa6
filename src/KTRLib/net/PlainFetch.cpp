#include "net/PlainFetch.h"

#include <memory>

#include "net/BodySink.h"
#include "net/ConnectionPool.h"
#include "net/HttpRequest.h"
#include "net/UrlText.h"

bool PlainFetch::isAddressable(const std::string& origin, const std::string& path) {
    size_t hostStart;
    if (origin.compare(0, 7, "http://") == 0) {
        hostStart = 7;
    } else if (origin.compare(0, 8, "https://") == 0) {
        hostStart = 8;
    } else {
        return false;
    }
    const size_t colon = origin.find(':', hostStart);
    const size_t hostLength = colon == std::string::npos ? std::string::npos : colon - hostStart;
    const std::string host = origin.substr(hostStart, hostLength);
    if (!UrlText::isHostText(host)) return false;
    if (colon != std::string::npos && !UrlText::isPortText(origin.substr(colon + 1))) return false;
    return !path.empty() && path[0] == '/';
}

std::string PlainFetch::simpleGet(const std::string& origin, const std::string& path, long long cap) {
    if (!isAddressable(origin, path)) return std::string();
    HttpRequest request;
    // Spaces and non-ASCII bytes of the path are encoded; a control byte
    // makes HttpClient refuse the request unsent.
    request.url = origin + UrlText::encodePath(path);
    request.limits = limits();
    std::string body;
    BodySink sink = BodySink::intoString(body, cap);
    const HttpResult result = ConnectionPool::create(1)->perform(request, sink);
    const bool cutAtCap = result.outcome == HttpResult::Outcome::Stopped && sink.overflowed();
    if (!result.replied() && !cutAtCap) return std::string();
    return body;
}
