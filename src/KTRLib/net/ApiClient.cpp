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
    // A length announced past the cap ends the request before its body; a
    // length within it is made room for at once, so a long reply is never
    // copied while it grows.
    bool announcedTooLarge = false;
    bool errorReply = false;
    request.acceptHead = [&announcedTooLarge, &errorReply, &reply, maxReplyBytes](const ResponseHead& head) {
        errorReply = head.getStatus() < 200 || head.getStatus() >= 300;
        if (errorReply) return true;
        const long long length = head.contentLength();
        announcedTooLarge = length > maxReplyBytes;
        if (length > 0 && !announcedTooLarge) reply.reserve(static_cast<size_t>(length));
        return !announcedTooLarge;
    };
    // No caller uses the body of an error reply: up to ERROR_BODY_BYTES of
    // it are dropped, so that a short one leaves the connection ready for
    // the next request, and the piece that passes them ends the request.
    BodySink dropped = BodySink::dropping(ERROR_BODY_BYTES);
    BodySink sink(
        [&reply, &errorReply, &dropped](const char* data, size_t length) {
            if (!errorReply) {
                reply.append(data, length);
                return true;
            }
            return dropped.write(data, length);
        },
        maxReplyBytes);
    // The request's copy of a token or of the login's credentials is wiped
    // before its memory goes back to the allocator.
    struct Wipe {
        std::string& secret;
        ~Wipe() { ApiText::wipe(secret); }
    } wipe{request.bearerToken};
    HttpResult result = pool->perform(request, sink);
    if (errorReply && result.outcome == HttpResult::Outcome::Stopped && sink.stoppedByReceiver()) {
        // Its status is the whole answer.
        result.outcome = HttpResult::Outcome::Replied;
        result.error.clear();
    }
    if (!errorReply && (announcedTooLarge || sink.overflowed())) {
        result.tooLarge = true;
        result.error = "Reply larger than " + std::to_string(maxReplyBytes) + " bytes";
        reply.clear();
    }
    return result;
}

void ApiClient::waitIdle() { pool->waitIdle(); }
