#pragma once
// Where the cloud service lives. The addresses are settings read once from
// the environment (with defaults), so a deployment, or a test with loopback
// imitations, can point the engine elsewhere without a rebuild:
//   FERROX_CLOUD_API             API origin (https)
//   FERROX_CLOUD_CONTENT         content server base URL (https)
//   FERROX_CLOUD_ORIGIN          web origin sent as "Origin"
//   FERROX_CLOUD_STORAGE_DOMAIN  storage domain of presigned upload URLs
//                                (host name, with ":port" where not 443)
// Any thread may read them; the test-only setter and the first read share
// one mutex, and readers get copies.
#include <string>

struct ServiceAddresses {
    std::string api;
    std::string content;
    std::string origin;
    std::string storageDomain;
};

class ServiceEndpoints {
public:
    static ServiceAddresses get();
    static std::string api() { return get().api; }
    static std::string content() { return get().content; }
    static std::string origin() { return get().origin; }
    static std::string storageDomain() { return get().storageDomain; }
    // Test-only (not exported): replaces the addresses the environment gave.
    static void setForTesting(const ServiceAddresses& addresses);
};
