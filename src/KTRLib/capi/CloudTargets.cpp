/*
 * Gathers the clouds a call will work on into CloudTarget values while the engine lock is held
 * shared. Each target keeps a share of its KTR, a settings snapshot, the editable flag and the
 * name, so the work can go on after the lock is released. collectCloudTargets filters the list by
 * visit flags, and collectCloudTarget picks a single id. sayNotEditable reports read-only clouds,
 * reading their selection counts through the gathered roots.
 */
#include "capi/CloudTargets.h"

#include <mutex>
#include <shared_mutex>

#include <glm/matrix.hpp>

#include "core/Message.h"
#include "core/Utf8.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"

namespace {

CloudTarget targetOf(const PointCloud& cloud) {
    CloudTarget target;
    target.ktr = cloud.getKTR();
    target.settings = cloud.getSnapshot();
    target.editable = cloud.isEditable();
    target.name = cloud.getName();
    return target;
}

}  // namespace

KTRInterface& CloudTarget::root() const { return *ktr->getRootNode(); }

// The inverse is computed again on every call. With a model that only scales by 2, world point
// (2,0,0,1) maps to (1,0,0,1).
glm::dvec4 CloudTarget::toCloud(const glm::dvec4& v) const { return glm::inverse(settings.modelMatrix) * v; }

std::vector<CloudTarget> collectCloudTargets(unsigned visit) {
    std::vector<CloudTarget> targets;
    std::shared_lock<std::shared_mutex> lock(mutex_);
    for (PointCloud* cloud : pointClouds) {
        // Clouds without a root node are left out, so root() on any returned target finds a node.
        if (!cloud->isEnabled() || !cloud->isLoaded() || !cloud->getKTR()->getRootNode()) continue;
        // VISIT_ENABLED is 0 and adds no condition; each set bit adds one more test.
        if ((visit & VISIT_UNMASKED) && cloud->getMask()) continue;
        if ((visit & VISIT_EDITABLE) && !cloud->isEditable()) continue;
        targets.push_back(targetOf(*cloud));
    }
    return targets;
}

std::vector<CloudTarget> collectCloudTarget(int id) {
    std::vector<CloudTarget> targets;
    std::shared_lock<std::shared_mutex> lock(mutex_);
    PointCloud* cloud = findPointCloud(id);
    // Enabled and mask flags are ignored here; only loaded and rooted are checked.
    if (cloud != nullptr && cloud->isLoaded() && cloud->getKTR()->getRootNode()) targets.push_back(targetOf(*cloud));
    return targets;
}

void sayNotEditable(const std::wstring& name) {
    printMessage(toUtf8(name) + " is open read-only; the edit was not made");
}

// Gathers its own targets, so it takes the shared lock once more and releases it before reading
// selection counts.
void sayNotEditable(unsigned visit, bool selectedOnly) {
    for (const CloudTarget& target : collectCloudTargets(visit)) {
        if (target.editable) continue;
        long long selected = 0;
        if (selectedOnly) target.root().getSelectedPointsCount(&selected);
        if (!selectedOnly || selected > 0) sayNotEditable(target.name);
    }
}
