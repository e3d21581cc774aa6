// A point node's part in the undo history: recording itself once into the
// group being recorded, and putting back a recorded state.
//
// Threads: historySnapshot runs on the one job that works on this node
// during an edit, before that job takes nodeMutex; the snapshot flag is
// touched only by that job and by setHistoryGroup on the host's thread
// between edits, which also lets go of point ids under nodeMutex. The
// restore operations run on the undo job (which holds processing_mutex, so
// no edit runs meanwhile) and change bits, counts and stored bytes under
// nodeMutex, as the edits do; unload takes it itself.
// Their writes take the edits' road (storeChange), so a kill during an undo
// leaves each node either restored or as it was.

#include "core/PointCloudFile.h"
#include "format/KTRNodeParser.h"
#include "tree/HistoryGroup.h"
#include "tree/KTRNode.h"

void KTRNode::setHistoryGroup(HistoryGroup* group, bool dropPointIds) {
    history.store(group);
    historyRecorded = false;
    // Version 18 names points by record and keeps no ids.
    if (dropPointIds && version != 18) {
        std::lock_guard<std::mutex> lock(nodeMutex);
        std::vector<uint16_t>().swap(recordIds);
    }
    for (auto& child : children) child->setHistoryGroup(group, dropPointIds);
}

bool KTRNode::historySnapshot() {
    HistoryGroup* group = history.load();
    if (group == nullptr || historyRecorded) return true;
    const int type = group->getType();
    // A streamed node's points never change, and reading them would wait
    // on the server; a read-only opening's are never written by an edit:
    // only their selection is worth recording.
    if (type != 0 && file && (file->isNetwork() || file->isReadOnly())) return true;
    // Checked and charged in one step: the jobs of one edit snapshot their
    // nodes at once, and each must see the budget the others left.
    const long long claimed = type == 2 ? static_cast<long long>(getDiskSize()) : 0;
    if (type == 2 && !group->claimSpace(claimed)) return false;
    group->addHistoryItem(HistoryItem(this, type, group->getFileStream()), claimed);
    historyRecorded = true;
    return true;
}

void KTRNode::historySnapshotOrMarkUnrecorded() {
    if (historySnapshot()) return;
    if (HistoryGroup* group = history.load()) group->markUnrecorded();
}

void KTRNode::restoreSelection(std::vector<bool> bits) {
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        selectionBits = std::move(bits);
    }
    resetSelectionColours();
}

namespace {

// The records of a version-18 node without their deleted bit, in order.
std::vector<int> liveOf(const std::vector<bool>& deleted) {
    std::vector<int> live;
    for (size_t i = 0; i < deleted.size(); ++i)
        if (!deleted[i]) live.push_back(int(i));
    return live;
}

}  // namespace

bool KTRNode::restoreDeletion(int count, const std::vector<bool>& deleted) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        // Without every point's bit the recorded set is unknown: the node
        // stays as it is, as an unreadable block leaves it, and trying again
        // would not change that.
        if (deleted.size() != originalPointCount) return true;
        if (version != 18) {
            // The recorded live points go in front, in the order they hold
            // now, the others behind them, each group in its order: what a
            // deletion of the others would leave.
            const std::vector<uint16_t> now = currentRecordIds();
            std::vector<uint16_t> ids;
            for (uint16_t id : now)
                if (!deleted[id]) ids.push_back(id);
            const int live = int(ids.size());
            for (uint16_t id : now)
                if (deleted[id]) ids.push_back(id);
            if (!relayRecordsLocked(ids, live, nullptr, &changed)) return false;
        } else {
            std::vector<unsigned char> data;
            if (!loadPointData(data)) return true;
            std::vector<bool> before;
            if (!deletedRecords(data, before)) return true;
            if (before != deleted) {
                KTRNodeParser codec(data.data(), data.size(), filter, bytesPerPoint, 18);
                for (int i = 0; i < originalPointCount; ++i) {
                    codec.seek(i, false);
                    codec.setPoint(deleted[size_t(i)]);
                }
                if (!codec.good()) return true;
                if (!storeChange(&data, true, uint16_t(count))) return false;
                changed = true;
            }
            takeCountFollowingSelection(count, liveOf(before), liveOf(deleted));
        }
    }
    if (changed) unload(false);
    return true;
}

bool KTRNode::restoreStoredPoints(std::vector<unsigned char>& block, int count, const std::vector<uint16_t>& ids) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        if (version != 18 && (!ids.empty() || !recordIds.empty())) {
            // The block's points in front with their recorded bytes, every
            // other point behind them in the order it holds now: a deletion
            // made since, unrecorded, is undone with it, and no point is
            // written twice while another is lost.
            std::vector<uint16_t> order = ids;
            if (order.empty())
                for (int i = 0; i < count; ++i) order.push_back(uint16_t(i));
            if (order.size() != size_t(count) || block.size() < size_t(count) * bytesPerPoint) return true;
            std::vector<bool> inBlock(originalPointCount, false);
            for (uint16_t id : order)
                if (id < inBlock.size()) inBlock[id] = true;
            for (uint16_t id : currentRecordIds())
                if (!inBlock[id]) order.push_back(id);
            if (!relayRecordsLocked(order, count, &block, &changed)) return false;
        } else {
            // Version 18 records never move, nor have version-17 ones since
            // the opening: the block goes over the bytes it replaces.
            if (version != 18 && (block.size() < size_t(count) * bytesPerPoint || count > originalPointCount))
                return true;
            // A node that holds its recorded bytes already (the edit did not
            // change it: none of its points was selected, or its write was
            // refused) is given back as it is, with no write and no journal.
            std::vector<unsigned char> current;
            const bool read = loadPointData(current);
            if (read && count == pointCount && current == block) return true;
            // Version 18: the selection follows each record's deleted bit,
            // before and after.
            std::vector<bool> before, after;
            const bool known =
                version == 18 && read && deletedRecords(current, before) && deletedRecords(block, after);
            // The block holds count points as they were recorded: a deletion
            // made since, unrecorded, is undone with it, so that the count
            // and the bytes agree again. The bytes just read are what the
            // journal keeps: the write need not read them again.
            if (!storeChange(&block, count != pointCount, uint16_t(count), read ? &current : nullptr)) return false;
            changed = true;
            if (known) {
                takeCountFollowingSelection(count, liveOf(before), liveOf(after));
            } else {
                // Version 17: the points that stay live keep their marks
                // where they are.
                std::vector<bool> bits = version == 18 ? std::vector<bool>() : selectionBits;
                if (!bits.empty()) bits.resize(size_t(count), false);
                setPointCount(uint16_t(count));
                selectionBits.swap(bits);
            }
        }
    }
    if (changed) unload(false);
    return true;
}

bool KTRNode::finishEdit() { return file ? file->finishEdit() : true; }
