/*
 * Validates a URL in layers: byte checks on the raw text, then the scheme, then libcurl's parser
 * with the path kept as is, then refusal of user information, fragment and zone id, then checks on
 * the host and port text. Last, the authority as written is compared with the one rebuilt from the
 * parsed parts. Each refusal goes through refuse, which records a reason only when the caller
 * asked for one.
 */
#include "net/Endpoint.h"

#include <curl/curl.h>

#include <memory>

#include "net/UrlText.h"

namespace {

struct UrlHandle {
    CURLU* handle = curl_url();
    ~UrlHandle() { curl_url_cleanup(handle); }
};

// The part, or nothing when the URL has none.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

bool isIpv6Literal(const std::string& host) {
    // Needs the two brackets plus at least two characters between them; inside, only hex digits,
    // ':' and '.' pass, so a '%' or zone text fails.
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    for (size_t i = 1; i + 1 < host.size(); ++i) {
        const char c = host[i];
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                        c == '.';
        if (!ok) return false;
    }
    return true;
}

std::optional<Endpoint> refuse(std::string* why, const char* reason) {
    if (why != nullptr) *why = reason;
    return std::nullopt;
}

}  // namespace

std::optional<Endpoint> Endpoint::parse(const std::string& url, std::string* why) {
    if (UrlText::hasControlBytes(url)) return refuse(why, "control character");
    for (unsigned char c : url)
        if (c == ' ' || c >= 0x80) return refuse(why, "unencoded character");
    const size_t colon = url.find(':');
    // The first colon must be followed directly by "://", so a text like "mailto:x" is refused
    // before the scheme is even compared.
    if (colon == std::string::npos || url.compare(colon, 3, "://") != 0) return refuse(why, "no scheme");
    const std::string scheme = url.substr(0, colon);
    if (scheme != "http" && scheme != "https") return refuse(why, "scheme is not http or https");

    UrlHandle parsed;
    if (parsed.handle == nullptr) return refuse(why, "out of memory");
    // Paths go as written: no dot segments removed, no default port added.
    const CURLUcode code =
        curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS | CURLU_NO_DEFAULT_PORT);
    if (code == CURLUE_BAD_PORT_NUMBER) return refuse(why, "bad port");
    if (code != CURLUE_OK) return refuse(why, "bad host");
    if (part(parsed.handle, CURLUPART_USER) || part(parsed.handle, CURLUPART_PASSWORD) ||
        part(parsed.handle, CURLUPART_OPTIONS))
        return refuse(why, "user information");
    if (part(parsed.handle, CURLUPART_FRAGMENT)) return refuse(why, "fragment");
    if (part(parsed.handle, CURLUPART_ZONEID)) return refuse(why, "bad host");

    Endpoint e;
    e.scheme = scheme;
    e.host = part(parsed.handle, CURLUPART_HOST).value_or(std::string());
    e.port = part(parsed.handle, CURLUPART_PORT).value_or(std::string());
    e.path = part(parsed.handle, CURLUPART_PATH).value_or("/");
    e.query = part(parsed.handle, CURLUPART_QUERY).value_or(std::string());
    if (e.host.empty() || (!UrlText::isHostText(e.host) && !isIpv6Literal(e.host))) return refuse(why, "bad host");
    if (!e.port.empty() && !UrlText::isPortText(e.port)) return refuse(why, "bad port");
    // The authority as written must be the one the parser read.
    const size_t start = colon + 3;
    // The written authority runs from just after "://" to the first '/', '?' or '#', or to the end
    // of the text.
    const size_t end = url.find_first_of("/?#", start);
    const std::string written = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // If the text before the last ':' equals the parsed host and the text does not end in ']',
    // only the port was rewritten, so the reason is a bad port; otherwise the host was rewritten.
    if (written != e.authority()) {
        const size_t portColon = written.rfind(':');
        const bool portDiffers = portColon != std::string::npos && written.back() != ']' &&
                                 written.compare(0, portColon, e.host) == 0;
        return refuse(why, portDiffers ? "bad port" : "bad host");
    }
    // A query, or the end of the text, right after the authority means no path was written, even
    // though path then defaults to "/".
    e.pathWritten = end != std::string::npos && url[end] == '/';
    return e;
}

std::string Endpoint::authority() const { return port.empty() ? host : host + ":" + port; }

std::string Endpoint::origin() const { return scheme + "://" + authority(); }

std::string Endpoint::target() const { return query.empty() ? path : path + "?" + query; }
