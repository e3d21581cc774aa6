#include "net/Network.h"

#include <optional>
#include <stdexcept>

#include "core/Cores.h"
#include "core/Message.h"
#include "core/Utf8.h"
#include "net/ConnectionPool.h"
#include "net/Endpoint.h"
#include "net/ResponseHead.h"
#include "net/TrustedCertificates.h"
#include "net/UrlText.h"

namespace {

// The URL itself is never part of the message: its user information may
// hold a password and its query a signature. The reason names the part.
[[noreturn]] void unsupportedUrl(const char* why) {
    throw std::invalid_argument("Unsupported URL (" + std::string(why) + ")");
}

}  // namespace

void Network::setExtraTrustedCertificates(const std::string& pemPath) { TrustedCertificates::setExtraFile(pemPath); }

Network::Network(const std::wstring& wideUrl) {
    const std::string url = toUtf8(wideUrl);
    // Spaces and non-ASCII bytes go percent-encoded: sent as such in the
    // path, refused in a host.
    std::string why;
    const std::optional<Endpoint> endpoint = Endpoint::parse(UrlText::encodePath(url), &why);
    if (!endpoint) unsupportedUrl(why.c_str());
    if (endpoint->getPort().empty()) unsupportedUrl("no port");
    if (!endpoint->hasPath()) unsupportedUrl("no path");
    scheme = endpoint->getScheme();
    host = endpoint->getHost();
    port = endpoint->getPort();
    // A query of the URL stays in front of the engine's own.
    path = endpoint->target();

    pool = ConnectionPool::create(static_cast<size_t>(hardwareThreads()));
    networkState = true;
}

Network::~Network() = default;

size_t Network::getClientCount() const { return pool->getCapacity(); }

long long Network::processQuery(const std::string& query, char* destination, long long capacity,
                                const RequestLimits& limits) {
    BodySink sink = BodySink::intoBuffer(destination, capacity);
    return processQuery(query, sink, limits);
}

long long Network::processQuery(const std::string& query, BodySink& sink, const RequestLimits& limits,
                                const HttpRequest::HeadCheck& acceptHead) {
    if (!networkState) return 0;
    HttpRequest request;
    request.url = scheme + "://" + host + ":" + port + path + query;
    request.limits = limits;
    request.acceptHead = [&acceptHead](const ResponseHead& head) {
        // Only a 2xx reply is data: an error page of the expected length
        // must never load as points or as a tree.
        if (head.getStatus() < 200 || head.getStatus() > 299) return false;
        return !acceptHead || acceptHead(head);
    };
    try {
        const HttpResult result = pool->perform(request, sink);
        // A body the sink stopped (at its cap, or by its receiver) counts
        // as the length that came, which the caller judges.
        if (result.replied() || result.outcome == HttpResult::Outcome::Stopped)
            return result.bodyBytes;
        printMessage(result.error);
    } catch (const std::exception& e) {
        printError(std::string("Request failed, error: ") + e.what());
    } catch (...) {
        printError("Request failed, error: unknown exception");
    }
    return 0;
}
