/*
 * Saves the process-wide extra trust file and service addresses when constructed, and the
 * destructor restores both, whatever trust() and point() changed in between.
 */
#include "support/ServiceSettingsScope.h"

#include "net/TrustedCertificates.h"

ServiceSettingsScope::ServiceSettingsScope()
    : previousTrust(TrustedCertificates::extraFile()), previousAddresses_(ServiceEndpoints::get()) {}

ServiceSettingsScope::~ServiceSettingsScope() {
    TrustedCertificates::setExtraFile(previousTrust);
    ServiceEndpoints::setForTesting(previousAddresses_);
}

void ServiceSettingsScope::trust(const std::string& authorityFile) { TrustedCertificates::setExtraFile(authorityFile); }

void ServiceSettingsScope::point(const ServiceAddresses& addresses) { ServiceEndpoints::setForTesting(addresses); }
