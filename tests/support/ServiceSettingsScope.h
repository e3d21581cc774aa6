#pragma once
// Points the engine's network clients at loopback servers for the life of
// the scope: the extra trusted certificate file and the cloud service's
// addresses are process-wide, so the scope puts back what it found when it
// ends. A file left set would outlive its server's temporary authority file,
// and every later client would fail to load it.
#include <string>

#include "net/ServiceEndpoints.h"

class ServiceSettingsScope {
public:
    ServiceSettingsScope();
    ~ServiceSettingsScope();
    ServiceSettingsScope(const ServiceSettingsScope&) = delete;
    ServiceSettingsScope& operator=(const ServiceSettingsScope&) = delete;

    // Clients made from now on trust this PEM file beside the system store.
    void trust(const std::string& authorityFile);
    void point(const ServiceAddresses& addresses);
    // The addresses found when the scope began.
    const ServiceAddresses& previousAddresses() const { return previousAddresses_; }

private:
    std::string previousTrust;
    ServiceAddresses previousAddresses_;
};
