/*
 * Snapshots the history's item count and unrecorded flag when the call starts. settle then drops
 * the items added since then for the nodes of files that were put back whole.
 */
#include "edit/CallRecording.h"

#include <algorithm>
#include <cstdint>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "core/EditCall.h"
#include "tree/HistoryGroup.h"
#include "tree/KTR.h"
#include "tree/KTRNode.h"
#include "tree/PointClouds.h"

CallRecording::CallRecording() : items(currentHistory.itemCount()), unrecorded(currentHistory.isUnrecorded()) {}

void CallRecording::settle(const EditCall& call) {
    if (!call.anyStopped()) return;
    // A cloud closed meanwhile has no items left to keep: stopping the
    // recording drops them.
    std::shared_lock<std::shared_mutex> lock(mutex_);
    // Maps each load id to its node, to reach the nodes whose items are dropped.
    std::unordered_map<uint64_t, KTRNode*> nodes;
    std::vector<uint64_t> ids;
    for (PointCloud* cloud : pointClouds) {
        if (!call.putBackWhole(cloud->getFile().get())) continue;
        for (KTRInterface* node : cloud->getKTR()->getNodeList())
            if (auto* pointNode = dynamic_cast<KTRNode*>(node)) {
                nodes.emplace(pointNode->loadId, pointNode);
                ids.push_back(pointNode->loadId);
            }
    }
    // The ids go to dropItemsFrom in ascending order.
    std::sort(ids.begin(), ids.end());
    for (uint64_t id : currentHistory.dropItemsFrom(items, ids)) nodes[id]->forgetHistorySnapshot();
    // A flag that was already set when the call began is left alone.
    if (call.changedNothingAndStopped() && !unrecorded) currentHistory.forgetUnrecorded();
}
