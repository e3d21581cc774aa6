/*
 * Looks up, numbers and adds clouds in the shared list. Ids are reused, since lowestFreeId scans
 * upward for the smallest one free. addPointCloudLocked keeps the new cloud in a unique_ptr until
 * the list holds it, so a refused cloud is destroyed on return.
 */
#include "tree/PointClouds.h"

#include <algorithm>
#include <cstdio>

#include "format/KTRHeader.h"
#include "tree/KTR.h"

// A release store, so a host that reads the flag also sees the list changes made before it was
// raised.
void markPointCloudsChanged() { __atomic_store_n(&pointCloudsChanged, true, __ATOMIC_RELEASE); }

PointCloud* findPointCloud(int id) {
    for (PointCloud* cloud : pointClouds)
        if (cloud->getID() == id) return cloud;
    return nullptr;
}

int lowestFreeId() {
    // Ends within pointClouds.size() + 1 tries. Example: with ids 0, 1 and 3 open it returns 2.
    for (int id = 0;; ++id)
        if (findPointCloud(id) == nullptr) return id;
}

bool isFileOpenLocked(const PointCloud::FileIdentity& identity) {
    return std::any_of(pointClouds.begin(), pointClouds.end(),
                       [&](PointCloud* cloud) { return cloud->getFileIdentity().sameFileAs(identity); });
}

int addPointCloudLocked(std::shared_ptr<PointCloudFile> file, const std::wstring& name, bool editable,
                        PointCloud::FileIdentity identity) {
    std::unique_ptr<PointCloud> cloud(new PointCloud(std::move(file), name, lowestFreeId(), editable, identity));
    if (!cloud->isLoaded()) {
        std::printf("Cannot open point cloud: %s\n", cloud->getKTR()->getError().c_str());
        std::fflush(stdout);
        return -1;
    }
    // If push_back throws, the unique_ptr still owns the cloud and deletes it.
    pointClouds.push_back(cloud.get());
    PointCloud* added = cloud.release();
    KTRHeader* header = added->getKTR()->getHeader();
    std::printf("NODES: %d\nPOINTS: %lld\n\n", header->getNodeCount(),
                static_cast<long long>(header->getPointCount()));
    std::fflush(stdout);
    ++loaded;
    markPointCloudsChanged();
    return added->getID();
}
