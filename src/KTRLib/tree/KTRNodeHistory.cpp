// A point node's part in the undo history: recording itself once into the
// group being recorded, and putting back a recorded state.
//
// Threads: historySnapshot runs on the one job that works on this node
// during an edit, before that job takes nodeMutex; the snapshot flag is
// touched only by that job and by setHistoryGroup on the host's thread
// between edits. The restore operations run on the undo job (which holds
// processing_mutex, so no edit runs meanwhile) and change bits, counts and
// stored bytes under nodeMutex, as the edits do; unload takes it itself.
// Their writes take the edits' road (storeChange), so a kill during an undo
// leaves each node either restored or as it was.

#include "core/PointCloudFile.h"
#include "format/KTRNodeParser.h"
#include "tree/HistoryGroup.h"
#include "tree/KTRNode.h"

void KTRNode::setHistoryGroup(HistoryGroup* group) {
    history.store(group);
    historyRecorded = false;
    for (auto& child : children) child->setHistoryGroup(group);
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

bool KTRNode::restoreDeletion(int count, const std::vector<bool>& deleted) {
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        if (count == pointCount) return true;
        std::vector<unsigned char> data;
        if (version == 18) {
            // Without every record's bit, or the records, the stream cannot
            // be put back: the node stays as it is, as an unreadable block
            // leaves it, and trying again would not change that.
            if (deleted.size() != originalPointCount) return true;
            if (!loadPointData(data)) return true;
            KTRNodeParser codec(data.data(), data.size(), filter, bytesPerPoint, 18);
            for (int i = 0; i < originalPointCount; ++i) {
                codec.getPoint(i, false);
                codec.setPoint(deleted[size_t(i)]);
            }
            if (!codec.good()) return true;
        }
        if (!storeChange(version == 18 ? &data : nullptr, true, uint16_t(count))) return false;
        setPointCount(uint16_t(count));
    }
    unload(false);
    return true;
}

bool KTRNode::restoreStoredPoints(std::vector<unsigned char>& block, int count) {
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        // A node that holds its recorded bytes already (the edit did not
        // change it: none of its points was selected, or its write was
        // refused) is given back as it is, with no write and no journal.
        std::vector<unsigned char> current;
        const bool read = loadPointData(current);
        if (read && count == pointCount && current == block) return true;
        // The block holds count points as they were recorded: a deletion
        // made since, unrecorded, is undone with it, so that the count and
        // the bytes agree again. The bytes just read are what the journal
        // keeps: the write need not read them again.
        if (!storeChange(&block, count != pointCount, uint16_t(count), read ? &current : nullptr)) return false;
        setPointCount(uint16_t(count));
    }
    unload(false);
    return true;
}

bool KTRNode::finishEdit() { return file ? file->finishEdit() : true; }
