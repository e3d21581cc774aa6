/*
 * Resolves the service addresses once per process from environment variables, each falling back to
 * a built-in default when unset or empty, and returns a copy to every caller. One mutex guards
 * both the first read and the test setter, so calling the setter before the first get means the
 * environment is never read.
 */
#include "net/ServiceEndpoints.h"

#include <cstdlib>
#include <mutex>

namespace {
std::mutex endpointsMutex;
bool endpointsRead = false;
ServiceAddresses endpoints;

std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? std::string(value) : std::string(fallback);
}

void readOnceLocked() {
    if (endpointsRead) return;
    endpoints.api = fromEnvironment("FERROX_CLOUD_API", "https://api.nimbrel.com");
    endpoints.content = fromEnvironment("FERROX_CLOUD_CONTENT", "https://content.nimbrel.com");
    endpoints.origin = fromEnvironment("FERROX_CLOUD_ORIGIN", "https://app.nimbrel.com");
    endpoints.storageDomain = fromEnvironment("FERROX_CLOUD_STORAGE_DOMAIN", "storage.nimbrel.com");
    endpointsRead = true;
}
}  // namespace

ServiceAddresses ServiceEndpoints::get() {
    std::lock_guard<std::mutex> lock(endpointsMutex);
    readOnceLocked();
    return endpoints;
}

void ServiceEndpoints::setForTesting(const ServiceAddresses& addresses) {
    std::lock_guard<std::mutex> lock(endpointsMutex);
    endpoints = addresses;
    endpointsRead = true;
}
