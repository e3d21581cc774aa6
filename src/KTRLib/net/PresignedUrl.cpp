#include "net/PresignedUrl.h"

#include "net/UrlText.h"

bool PresignedUrl::split(const std::string& url, const std::string& storageDomain, std::string& origin,
                         std::string& target) {
    origin.clear();
    target.clear();
    if (storageDomain.empty() || !UrlText::refusal(url).empty()) return false;
    const std::string prefix = "https://" + storageDomain;
    if (url.size() <= prefix.size() || url.compare(0, prefix.size(), prefix) != 0) return false;
    // The host ends exactly where the domain does: "storage.example.com.evil"
    // or "storage.example.com@evil" must not pass.
    if (url[prefix.size()] != '/') return false;
    origin = prefix;
    target = url.substr(prefix.size());
    return true;
}
