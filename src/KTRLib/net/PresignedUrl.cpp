#include "net/PresignedUrl.h"

#include <optional>

#include "net/Endpoint.h"

bool PresignedUrl::split(const std::string& url, const std::string& storageDomain, std::string& origin,
                         std::string& target) {
    origin.clear();
    target.clear();
    const std::optional<Endpoint> endpoint = Endpoint::parse(url);
    // The host and port, as written, are the domain's: "storage.example.com.evil"
    // or "storage.example.com@evil" must not pass.
    if (storageDomain.empty() || !endpoint || endpoint->getScheme() != "https" ||
        endpoint->authority() != storageDomain || !endpoint->hasPath())
        return false;
    origin = endpoint->origin();
    target = endpoint->target();
    return true;
}
