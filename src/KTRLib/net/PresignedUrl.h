#pragma once
// A presigned upload URL of the object storage, as the cloud service hands
// it out. The URL carries its own signature, so whoever holds it may write
// into the user's storage: it is sent only over TLS, only to the storage
// domain (a setting), and never printed.
//
// A usable URL is "https://" + the storage domain, directly followed by its
// path ("/" ...) and query: a domain that merely appears somewhere in the
// URL (in a longer host, in user info, in the path) does not count. It must
// also pass UrlText::refusal (no control bytes, blanks or non-ASCII bytes).

#include <string>

class PresignedUrl {
public:
    // Splits a usable URL into its origin ("https://" + domain) and its
    // request target (path and query, sent unchanged); false for any other
    // text, with origin and target left empty.
    static bool split(const std::string& url, const std::string& storageDomain, std::string& origin,
                      std::string& target);
};
