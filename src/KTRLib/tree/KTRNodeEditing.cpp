// Deleting selected points, restoring deleted ones and classifying selected
// points, in a point node's file in place.
//
// What a deletion leaves: version 17 moves the live records to the front, in
// their order, and the deleted ones behind them, each record's bytes
// unchanged, so the original point count still spans both and a restore is
// only a count; version 18 keeps every record in place and sets its deleted
// bit, so the Morton stream, whose deltas chain the records, stays valid.
//
// Threads: one processing-pool job per node (the fan-out of selection); the
// root runs on the host's thread and waits for the pool. Each node writes
// only its own data and record, so jobs write disjoint bytes of the file.
// nodeMutex is held from reading a node's points to writing its record back.
// A node's new bytes and record are written as one unit (storeChange), and
// its fields change only once that unit is in the file; a failed write stops
// the rest of the call (the file refuses further units until it ends), and
// the call's end puts back the nodes it changed, in the file and in memory
// (keepStateUntilEditEnds), so the same call can be made again as it was.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/PointCloudFile.h"
#include "format/KTRNodeParser.h"
#include "tree/EditBuffers.h"
#include "tree/KTRNode.h"
#include "tree/KTRNodeFanOut.h"

namespace {

// The moves of moveDeletedRecordsBack (below): each record from `from` to
// count to the next place at the front (kept) or at the back (selected),
// with its point id. Size is the record size when it is one of the three a
// file has, so that each copy is a few moves, not a call per record; 0 for
// any other.
template <size_t Size, class Selected>
void moveRecords(const unsigned char* record, unsigned char* moved, const std::vector<uint16_t>& ids,
                 std::vector<uint16_t>* movedIds, int from, int count, size_t recordSize, size_t front, size_t back,
                 Selected selected) {
    const size_t size = Size != 0 ? Size : recordSize;
    for (int i = from; i < count; ++i, record += size) {
        size_t& to = selected(i) ? back : front;
        std::memcpy(moved + to * size, record, size);
        if (movedIds != nullptr) (*movedIds)[to] = ids.empty() ? uint16_t(i) : ids[size_t(i)];
        ++to;
    }
}

// Version 17: the records from `from` on, the kept ones then the deleted
// ones, each in order, into moved (data keeps the bytes as they were; the
// records before `from` stay), and each record's point id with it, in one
// pass over the selection: ids names them (empty: record i holds point i),
// and movedIds gets them all, the records past count (deleted before) as
// they were; none when movedIds is null (no step can name them). Returns
// the number kept.
template <class Selected>
int moveDeletedRecordsBack(const std::vector<unsigned char>& data, std::vector<unsigned char>& moved,
                           const std::vector<uint16_t>& ids, std::vector<uint16_t>* movedIds, int from, int count,
                           int originalCount, int recordSize, Selected selected) {
    // Only the records outside [from, count) are copied as they are: the
    // loop below writes every one inside.
    moved.resize(data.size());
    const size_t head = size_t(from) * recordSize;
    const size_t tail = std::min(data.size(), size_t(count) * recordSize);
    std::copy(data.begin(), data.begin() + std::ptrdiff_t(head), moved.begin());
    std::copy(data.begin() + std::ptrdiff_t(tail), data.end(), moved.begin() + std::ptrdiff_t(tail));
    if (movedIds != nullptr && ids.empty()) {
        movedIds->resize(size_t(originalCount));
        for (int i = 0; i < originalCount; ++i) (*movedIds)[size_t(i)] = uint16_t(i);
    } else if (movedIds != nullptr) {
        *movedIds = ids;
    }
    int kept = from;
    for (int i = from; i < count; ++i)
        if (!selected(i)) ++kept;
    const unsigned char* record = data.data() + size_t(from) * recordSize;
    const auto move = [&](auto size) {
        moveRecords<decltype(size)::value>(record, moved.data(), ids, movedIds, from, count, size_t(recordSize),
                                           size_t(from), size_t(kept), selected);
    };
    if (recordSize == 11)
        move(std::integral_constant<size_t, 11>());
    else if (recordSize == 14)
        move(std::integral_constant<size_t, 14>());
    else if (recordSize == 17)
        move(std::integral_constant<size_t, 17>());
    else
        move(std::integral_constant<size_t, 0>());
    return kept;
}

// Version 18: a restore turns every record into a live point again, so the
// bits, counted over the live points, are spread over all records: each
// point keeps its bit and the records that come back are not selected.
// Version 17 needs no such step, since its live records stay in front.
std::vector<bool> selectionOverRecords(const std::vector<bool>& live, const std::vector<bool>& deleted) {
    if (live.empty()) return {};
    std::vector<bool> bits(deleted.size(), false);
    size_t next = 0;
    for (size_t record = 0; record < deleted.size(); ++record) {
        if (deleted[record]) continue;
        bits[record] = next < live.size() && live[next];
        ++next;
    }
    return bits;
}

}  // namespace

bool KTRNode::isWritable() { return file && !file->isNetwork() && !file->isReadOnly(); }

int KTRNode::firstSelectedLocked() const {
    const int count = pointCount;
    int first = 0;
    while (first < count && !isSelected(first)) ++first;
    return first;
}

int KTRNode::firstMovedByDeletionLocked() const {
    const int count = pointCount;
    const int first = firstSelectedLocked();
    // A record moves when an unselected one follows the first selected one:
    // when fewer than all from there on are selected. Counted word by word:
    // the call's thread asks this of every node before its jobs start.
    if (first < count && countSelected() < size_t(count - first)) return first;
    return count;
}

void KTRNode::deleteSelectedPoints(bool keepPointIds) {
    // A version-17 node may change only from the first record that moves:
    // deleting every point of it changes its record alone.
    if (isRoot())
        declareTreeScope([](KTRNode& node) { return !node.selectionBits.empty(); },
                         [](KTRNode& node) -> std::pair<uint64_t, uint64_t> {
                             if (node.version == 18) return {0, node.ownedBytes()};
                             const int first = node.firstMovedByDeletionLocked();
                             return {uint64_t(first) * node.bytesPerPoint,
                                     uint64_t(node.pointCount - first) * node.bytesPerPoint};
                         });
    if (!selectionBits.empty() && isWritable()) {
        historySnapshotOrMarkUnrecorded();
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(nodeMutex);
            EditBuffers buffers;
            std::vector<unsigned char>& old = buffers.old();
            std::vector<unsigned char>& data = buffers.changed();
            const int count = pointCount;
            int kept = 0;
            std::vector<uint16_t> ids;
            // A version-17 node none of whose records moves (the selected
            // ones, if any, are its last) changes only the count in its
            // record, to the first of them: its data is not even read.
            const int first = version == 18 ? 0 : firstMovedByDeletionLocked();
            const bool moves = version == 18 || first < count;
            if (!moves) {
                kept = firstSelectedLocked();
                changed = true;
            } else if (loadPointData(old)) {
                if (version == 18) {
                    data = old;
                    // One forward walk over the live points: the indices
                    // are those from before this deletion.
                    KTRNodeParser codec(data.data(), data.size(), filter, bytesPerPoint, version);
                    for (int i = 0; i < count && codec.good(); ++i) {
                        if (!codec.seek(i, true)) break;
                        if (isSelected(i))
                            codec.setPoint(true);
                        else
                            ++kept;
                    }
                    changed = codec.good();
                } else {
                    // With no step to name them, no ids are made (see below).
                    kept = moveDeletedRecordsBack(old, data, recordIds, keepPointIds ? &ids : nullptr, first, count,
                                                  originalPointCount, bytesPerPoint,
                                                  [this](int i) { return isSelected(i); });
                    changed = true;
                }
            }
            // The count changes only once the new bytes and record are in
            // the file; a failed write keeps the node and its selection.
            changed = changed && storeChange(moves ? &data : nullptr, true, uint16_t(kept), &old);
            if (changed) {
                setPointCount(uint16_t(kept));
                std::vector<bool>().swap(selectionBits);
                // With no step to name them, the records name the points
                // from now on: the ids found go, and none are made.
                if (version != 18 && (moves || !keepPointIds)) recordIds.swap(ids);
            }
        }
        // The vertices go; the node reloads from the new data when next visible.
        if (changed) unload(false);
    }
    queueChildren([keepPointIds](KTRInterface& child) { child.deleteSelectedPoints(keepPointIds); });
    waitIfRoot();
}

void KTRNode::restorePointCloud() {
    // A version-17 restore changes only the count in the node's record.
    if (isRoot())
        declareTreeScope([](KTRNode& node) { return node.pointCount != node.originalPointCount; },
                         [](KTRNode& node) -> std::pair<uint64_t, uint64_t> {
                             return {0, node.version == 18 ? node.ownedBytes() : 0};
                         });
    // A read-only or streamed file keeps its records: raising only the count
    // would promise points the file does not hold.
    if (pointCount != originalPointCount && isWritable()) {
        historySnapshotOrMarkUnrecorded();
        bool changed = true;
        {
            std::lock_guard<std::mutex> lock(nodeMutex);
            EditBuffers buffers;
            std::vector<unsigned char>& old = buffers.old();
            std::vector<unsigned char>& data = buffers.changed();
            std::vector<bool> deleted;
            if (version == 18) {
                changed = loadPointData(old);
                if (changed) {
                    data = old;
                    KTRNodeParser codec(data.data(), data.size(), filter, bytesPerPoint, version);
                    for (int i = 0; i < originalPointCount && codec.good(); ++i) {
                        codec.seek(i, false);
                        deleted.push_back(codec.isPointSet());
                        codec.setPoint(false);
                    }
                    changed = codec.good();
                }
            }
            if (changed) {
                // The count's change would drop the bits: they are carried
                // over, once the records and the count are in the file, over
                // every point, the restored ones unselected.
                std::vector<bool> kept = version == 18 ? selectionOverRecords(selectionBits, deleted) : selectionBits;
                if (!kept.empty()) kept.resize(originalPointCount, false);
                changed = storeChange(version == 18 ? &data : nullptr, true, originalPointCount, &old);
                if (changed) {
                    setPointCount(originalPointCount);
                    selectionBits.swap(kept);
                }
            }
        }
        if (changed) unload(false);
    }
    queueChildren([](KTRInterface& child) { child.restorePointCloud(); });
    waitIfRoot();
}

void KTRNode::setLasValueOnSelectedPoints(unsigned char& classValue) {
    if (isRoot()) declareTreeScope([](KTRNode& node) { return !node.selectionBits.empty(); });
    if (!selectionBits.empty() && isWritable()) {
        historySnapshotOrMarkUnrecorded();
        std::lock_guard<std::mutex> lock(nodeMutex);
        EditBuffers buffers;
        std::vector<unsigned char>& old = buffers.old();
        if (loadPointData(old)) {
            std::vector<unsigned char>& data = buffers.changed();
            data = old;
            KTRNodeParser codec(data.data(), data.size(), filter, bytesPerPoint, version);
            const int count = pointCount;
            for (int i = 0; i < count && codec.good(); ++i) {
                if (!isSelected(i)) continue;
                unsigned char attributes[5];
                if (!codec.readAttributes(i, true, attributes)) break;
                attributes[KTRPoint::CLASS] = classValue;
                codec.paintPoint(attributes, i);
            }
            if (codec.good()) storeChange(&data, false, pointCount, &old);
        }
    }
    queueChildren([&classValue](KTRInterface& child) { child.setLasValueOnSelectedPoints(classValue); });
    // Empties the selection and rebuilds the vertices of every node that
    // had one, so the new classes show. A call that stopped part way was put
    // back whole: its selection stays, for the user to set the class again.
    if (isRoot() && waitIfRoot()) clearSelectedPoints();
}
