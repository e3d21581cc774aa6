#include "support/EngineSettings.h"

#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "main/ProcessSettingsGuard.h"
#include "net/RequestLimits.h"
#include "net/S3Utils.h"
#include "net/ServiceEndpoints.h"
#include "net/TrustedCertificates.h"
#include "settings/NodeBudget.h"
#include "tree/PointClouds.h"

namespace {

std::string endpointsText() {
    const ServiceAddresses a = ServiceEndpoints::get();
    return a.api + " " + a.content + " " + a.origin + " " + a.storageDomain;
}

void restoreEndpoints(const std::string& text) {
    std::istringstream in(text);
    ServiceAddresses a;
    in >> a.api >> a.content >> a.origin >> a.storageDomain;
    ServiceEndpoints::setForTesting(a);
}

std::string budgetText() { return std::to_string(NodeBudget::budgetBytes()); }

void restoreBudget(const std::string& text) {
    // 0 brings back the default; set a number only where the default differs.
    NodeBudget::setBudgetBytes(0);
    if (budgetText() != text) NodeBudget::setBudgetBytes(std::stoull(text));
}

// The bound's fixed part and floor rate are not readable themselves; the
// bounds of an empty and of a 1 MiB reply tell any test's setting from the
// defaults.
std::string requestBoundText() {
    return std::to_string(RequestLimits::boundSeconds(0)) + " s for no bytes, " +
           std::to_string(RequestLimits::boundSeconds(1 << 20)) + " s for 1 MiB";
}

// Only the defaults can be brought back (a floor rate of 0 restores them):
// another setting cannot be rebuilt from its bounds.
void restoreRequestBound(const std::string&) { RequestLimits::setBoundForTesting(0, 0); }

std::vector<int> openIds() {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    std::vector<int> ids;
    for (const PointCloud* cloud : pointClouds) ids.push_back(cloud->getID());
    return ids;
}

std::string openCloudsText() {
    std::string text;
    for (int id : openIds()) text += (text.empty() ? "" : " ") + std::to_string(id);
    return text.empty() ? "none" : text;
}

// Closes the clouds opened since; a cloud closed since cannot be brought
// back, and the report has said so.
void restoreOpenClouds(const std::string& text) {
    std::istringstream in(text);
    std::vector<int> before;
    for (int id; in >> id;) before.push_back(id);
    for (int id : openIds()) {
        bool wasOpen = false;
        for (int b : before) wasOpen = wasOpen || b == id;
        if (!wasOpen) closePointCloud(id);
    }
}

}  // namespace

void EngineSettings::addTo(ProcessSettingsGuard& guard) {
    guard.add({"extra trusted certificate file", &TrustedCertificates::extraFile, &TrustedCertificates::setExtraFile});
    guard.add({"cloud service addresses", &endpointsText, &restoreEndpoints});
    guard.add({"node memory budget", &budgetText, &restoreBudget});
    guard.add({"open clouds", &openCloudsText, &restoreOpenClouds});
    guard.add({"request time bound", &requestBoundText, &restoreRequestBound});
    guard.add({"account cache clock", [] { return std::string(S3Utils::accountClockIsSet() ? "a test's" : "steady"); },
               [](const std::string& text) {
                   if (text == "steady") S3Utils::setAccountClockForTesting(nullptr);
               }});
}
