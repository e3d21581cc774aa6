#include "net/Network.h"

#include <stdexcept>

#include "core/Cores.h"
#include "core/Message.h"
#include "core/Utf8.h"
#include "net/ConnectionPool.h"
#include "net/ResponseHead.h"
#include "net/TrustedCertificates.h"
#include "net/UrlText.h"

namespace {

[[noreturn]] void unsupportedUrl(const std::string& url, const char* why) {
    throw std::invalid_argument("Unsupported URL (" + std::string(why) + "): " + UrlText::printable(url));
}

}  // namespace

void Network::setExtraTrustedCertificates(const std::string& pemPath) { TrustedCertificates::setExtraFile(pemPath); }

Network::Network(const std::wstring& wideUrl) {
    const std::string url = toUtf8(wideUrl);
    if (UrlText::hasControlBytes(url)) unsupportedUrl(url, "control character");
    const size_t colon = url.find(':');
    if (colon == std::string::npos || url.compare(colon, 3, "://") != 0) unsupportedUrl(url, "no scheme");
    scheme = url.substr(0, colon);
    if (scheme != "http" && scheme != "https") unsupportedUrl(url, "scheme is not http or https");
    const std::string rest = url.substr(colon + 3);
    const size_t portColon = rest.find(':');
    if (portColon == std::string::npos) unsupportedUrl(url, "no port");
    // Host names and addresses only: anything else could change what the
    // client library makes of scheme://host:port.
    host = rest.substr(0, portColon);
    if (!UrlText::isHostText(host)) unsupportedUrl(url, "bad host");
    const size_t slash = rest.find('/', portColon);
    if (slash == std::string::npos) unsupportedUrl(url, "no path");
    port = rest.substr(portColon + 1, slash - portColon - 1);
    if (!UrlText::isPortText(port)) unsupportedUrl(url, "bad port");
    path = UrlText::encodePath(rest.substr(slash));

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
