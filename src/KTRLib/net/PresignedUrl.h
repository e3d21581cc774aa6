#pragma once
// A presigned upload URL of the object storage, as the cloud service hands
// it out. The URL carries its own signature, so whoever holds it may write
// into the user's storage: it is sent only over TLS, only to the storage
// domain (a setting), and never printed.
//
// A usable URL is an https Endpoint whose host and port, as written, are
// the storage domain, with a path ("/" ...) and maybe a query: a domain that
// merely appears somewhere in the URL (in a longer host, in user info, in
// the path) does not count.

#include <string>

class PresignedUrl {
public:
    // Splits a usable URL into its origin ("https://" + domain) and its
    // request target (path and query, sent unchanged); false for any other
    // text, with origin and target left empty.
    static bool split(const std::string& url, const std::string& storageDomain, std::string& origin,
                      std::string& target);
};
