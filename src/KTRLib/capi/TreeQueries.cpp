// The tree structure and the points and selections of single nodes. Node
// indices come from the host: an index outside the tree is not a node. Each
// call shows the points after the undo or redo queued before it. A node's
// points and selection marks are written only up to the count the calling
// host thread last read for it (KTR::noteCountShown).

#include "FerroxEngine.h"
#include "capi/CloudLookup.h"
#include "core/ForkedChild.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/KTRNode.h"

extern "C" {

FERROX_API void getTreeStructure(int id, char* out) {
    if (ForkedChild::refuses()) return;
    if (out == nullptr) return;
    withSettledPointCloud(id, 0, [&](PointCloud& cloud) {
        cloud.getTreeStructure(out);
        return 0;
    });
}

FERROX_API int getNodePoints(double* xyz, unsigned char* attributes, int id, int nodeIndex, bool toWorld) {
    if (ForkedChild::refuses()) return 0;
    if (xyz == nullptr || attributes == nullptr) return 0;
    return withSettledPointCloud(id, 0, [&](PointCloud& cloud) {
        const int count = cloud.getKTR()->getPoints(xyz, reinterpret_cast<char*>(attributes), nodeIndex);
        if (toWorld && count > 0) {
            const glm::dmat4 model = cloud.getModelMatrix();
            for (int i = 0; i < count; ++i) {
                double* p = xyz + 3 * i;
                const glm::dvec4 world = model * glm::dvec4(p[0], p[1], p[2], 1.0);
                p[0] = world.x;
                p[1] = world.y;
                p[2] = world.z;
            }
        }
        return count;
    });
}

FERROX_API int getNodePointCount(int id, int nodeIndex) {
    if (ForkedChild::refuses()) return 0;
    return withSettledPointCloud(id, 0, [&](PointCloud& cloud) {
        KTRInterface* node = cloud.getKTR()->getNode(nodeIndex);
        if (node == nullptr) return 0;
        node->refreshRecord();
        // Read once: the count returned is the one the node's later reads
        // are bounded by.
        const int count = node->getPointCount();
        cloud.getKTR()->noteCountShown(nodeIndex, count);
        return count;
    });
}

FERROX_API int getNodeSelections(char* out, int id, int nodeIndex) {
    if (ForkedChild::refuses()) return 0;
    if (out == nullptr) return 0;
    return withSettledPointCloud(id, 0,
                                 [&](PointCloud& cloud) { return cloud.getKTR()->getSelections(out, nodeIndex); });
}
}
