// Which point each record of a node holds, and how a restore puts back a
// recorded set of points with the selection kept on its points.
//
// A version-17 deletion moves the deleted records behind the live ones, so
// after a few deletions, restores and undos a record's position says
// nothing of which point it holds; recordIds does. Version-18 records never
// move: a record's index is its point.
//
// Threads: everything here runs with nodeMutex held, on the one edit or
// undo job that works on the node (processing_mutex keeps edits and undo
// apart); livePointIds and deletedPointIds take the mutex themselves.

#include <numeric>

#include "core/PointCloudFile.h"
#include "format/KTRNodeParser.h"
#include "tree/KTRNode.h"

std::vector<uint16_t> KTRNode::currentRecordIds() const {
    if (!recordIds.empty()) return recordIds;
    std::vector<uint16_t> ids(originalPointCount);
    std::iota(ids.begin(), ids.end(), uint16_t(0));
    return ids;
}

std::vector<uint16_t> KTRNode::livePointIds() {
    std::lock_guard<std::mutex> lock(nodeMutex);
    if (recordIds.empty()) return {};
    return std::vector<uint16_t>(recordIds.begin(), recordIds.begin() + std::min<size_t>(pointCount, recordIds.size()));
}

size_t KTRNode::pointIdCount() {
    std::lock_guard<std::mutex> lock(nodeMutex);
    return recordIds.size();
}

std::vector<bool> KTRNode::deletedPointIds() {
    std::lock_guard<std::mutex> lock(nodeMutex);
    const std::vector<uint16_t> ids = currentRecordIds();
    std::vector<bool> deleted(ids.size(), true);
    for (size_t p = 0; p < ids.size() && p < pointCount; ++p) deleted[ids[p]] = false;
    return deleted;
}

void KTRNode::takeCountFollowingSelection(int count, const std::vector<int>& liveBefore,
                                          const std::vector<int>& liveAfter) {
    std::vector<bool> bits;
    if (!selectionBits.empty()) {
        std::vector<bool> marked;
        for (size_t i = 0; i < liveBefore.size(); ++i) {
            if (!isSelected(int(i))) continue;
            const size_t key = size_t(liveBefore[i]);
            if (marked.size() <= key) marked.resize(key + 1, false);
            marked[key] = true;
        }
        bits.assign(liveAfter.size(), false);
        for (size_t i = 0; i < liveAfter.size(); ++i)
            bits[i] = size_t(liveAfter[i]) < marked.size() && marked[size_t(liveAfter[i])];
    }
    // setPointCount drops bits of another count: the bits go in after it.
    setPointCount(uint16_t(count));
    selectionBits.swap(bits);
}

bool KTRNode::relayRecordsLocked(const std::vector<uint16_t>& ids, int count, const std::vector<unsigned char>* front,
                                 bool* changed) {
    *changed = false;
    const size_t records = originalPointCount;
    const size_t size = records * bytesPerPoint;
    if (ids.size() != records || count < 0 || size_t(count) > records || !file) return true;
    std::vector<uint16_t> at(records, uint16_t(0));
    std::vector<bool> seen(records, false);
    for (size_t p = 0; p < records; ++p) {
        // Not a permutation of the node's points: nothing is put back.
        if (ids[p] >= records || seen[ids[p]]) return true;
        seen[ids[p]] = true;
    }
    const std::vector<uint16_t> now = currentRecordIds();
    const std::vector<int> before(now.begin(), now.begin() + std::min<size_t>(pointCount, records));
    const std::vector<int> after(ids.begin(), ids.begin() + count);
    if (ids == now) {
        // No record moves: only the front's bytes and the count can change,
        // and the front is written over the records it replaces alone.
        const size_t frontBytes = front == nullptr ? 0 : std::min(front->size(), size);
        std::vector<unsigned char> old(frontBytes);
        if (frontBytes > 0 &&
            !file->readData(reinterpret_cast<char*>(old.data()), nodeIndex, dataOffset, int(frontBytes)))
            return true;
        const bool bytes = frontBytes > 0 && !std::equal(old.begin(), old.end(), front->begin());
        if (bytes || count != pointCount) {
            if (!storeChange(bytes ? front : nullptr, count != pointCount, uint16_t(count), &old)) return false;
            *changed = true;
        }
        takeCountFollowingSelection(count, before, after);
        return true;
    }
    for (size_t p = 0; p < records; ++p) at[now[p]] = uint16_t(p);
    // Every record the node was built with, live or deleted: the ones
    // going live may lie anywhere behind the live ones.
    std::vector<unsigned char> old(size), data(size);
    if (size > 0 && !file->readData(reinterpret_cast<char*>(old.data()), nodeIndex, dataOffset, int(size))) return true;
    // The front's records in one piece, then each run of records that lie
    // one after the other in the file now in one piece.
    const size_t frontRecords = front == nullptr ? 0 : std::min(front->size(), size) / bytesPerPoint;
    std::copy_n(front == nullptr ? old.data() : front->data(), frontRecords * bytesPerPoint, data.data());
    for (size_t p = frontRecords; p < records;) {
        size_t run = 1;
        while (p + run < records && at[ids[p + run]] == at[ids[p]] + run) ++run;
        std::copy_n(old.data() + size_t(at[ids[p]]) * bytesPerPoint, run * bytesPerPoint,
                    data.data() + p * bytesPerPoint);
        p += run;
    }
    if (data != old || count != pointCount) {
        if (!storeChange(&data, true, uint16_t(count), &old)) return false;
        *changed = true;
    }
    takeCountFollowingSelection(count, before, after);
    bool moved = false;
    for (size_t p = 0; p < records && !moved; ++p) moved = ids[p] != p;
    if (moved)
        recordIds = ids;
    else
        std::vector<uint16_t>().swap(recordIds);
    return true;
}

bool KTRNode::deletedRecords(std::vector<unsigned char>& data, std::vector<bool>& out) {
    KTRNodeParser codec(data.data(), data.size(), filter, bytesPerPoint, 18);
    out.assign(originalPointCount, false);
    for (int i = 0; i < originalPointCount && codec.good(); ++i) {
        codec.seek(i, false);
        out[size_t(i)] = codec.isPointSet();
    }
    return codec.good();
}
