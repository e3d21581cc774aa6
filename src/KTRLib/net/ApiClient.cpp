#include "net/ApiClient.h"

#include <optional>

#include "net/ApiText.h"
#include "net/BodySink.h"
#include "net/Endpoint.h"
#include "net/ResponseHead.h"

ApiClient::ApiClient(std::string origin, Headers defaultHeaders)
    : origin(std::move(origin)),
      defaultHeaders(std::move(defaultHeaders)),
      pool(ConnectionPool::createUnqueued(KEPT_CONNECTIONS)) {}

bool ApiClient::isApiOrigin(const std::string& origin) {
    const std::optional<Endpoint> endpoint = Endpoint::parse(origin);
    return endpoint && endpoint->getScheme() == "https" && !endpoint->hasPath() && !endpoint->hasQuery();
}

HttpResult ApiClient::send(HttpRequest::Method method, const std::string& target, const std::string& token,
                           const Headers& extraHeaders, const std::string& body, std::string& reply,
                           long long maxReplyBytes) {
    reply.clear();
    if (!isApiOrigin(origin)) {
        HttpResult refused;
        refused.outcome = HttpResult::Outcome::Refused;
        refused.error = "The cloud API address is not an https origin";
        return refused;
    }
    HttpRequest request;
    request.method = method;
    request.url = origin + target;
    request.headers = defaultHeaders;
    request.headers.insert(request.headers.end(), extraHeaders.begin(), extraHeaders.end());
    request.bearerToken = token;
    request.body = body;
    // A reply allowed past the usual cap (the file list of a large account)
    // takes as long as its size needs at the floor rate, and no longer.
    request.limits = maxReplyBytes > MAX_REPLY_BYTES ? RequestLimits::growing(maxReplyBytes) : RequestLimits::reply();
    // A length announced past the cap ends the request before its body.
    bool announcedTooLarge = false;
    request.acceptHead = [&announcedTooLarge, maxReplyBytes](const ResponseHead& head) {
        announcedTooLarge = head.contentLength() > maxReplyBytes;
        return !announcedTooLarge;
    };
    BodySink sink = BodySink::intoString(reply, maxReplyBytes);
    // The request's copy of a token or of the login's credentials is wiped
    // before its memory goes back to the allocator.
    struct Wipe {
        std::string& secret;
        ~Wipe() { ApiText::wipe(secret); }
    } wipe{request.bearerToken};
    HttpResult result = pool->perform(request, sink);
    if (announcedTooLarge || sink.overflowed()) {
        result.tooLarge = true;
        result.error = "Reply larger than " + std::to_string(maxReplyBytes) + " bytes";
        reply.clear();
    }
    return result;
}

void ApiClient::waitIdle() { pool->waitIdle(); }
