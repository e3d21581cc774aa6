#include "tree/KTRNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>

#include "core/EnginePools.h"
#include "core/PointCloudFile.h"
#include "format/KTRHeader.h"
#include "format/KTRNodeParser.h"
#include "format/KTRNodeRecord.h"

namespace {
// Where a node's record starts in the tree-structure buffer (and, for a
// local file, in the file): streamed trees hold bare 3-byte records, local
// files put the table after the header.
uint64_t recordOffset(bool streamed, long long nodeIndex, int recordLength) {
    return streamed ? uint64_t(nodeIndex) * KTRNodeRecord::STREAMED_LENGTH
                    : KTRHeader::HEADER_LENGTH + uint64_t(nodeIndex) * uint64_t(recordLength);
}
}  // namespace

std::mutex KTRNode::batchCreation;
std::mutex KTRNode::walkTableCreation;

KTRNode::KTRNode() = default;

KTRNode::KTRNode(const KTRNode& other) : KTRInterface(other) {}

GPUBatch& KTRNode::getGPUBatch(int) {
    if (GPUBatch* batch = existingBatch()) return *batch;
    std::lock_guard<std::mutex> lock(batchCreation);
    if (GPUBatch* batch = pointBatch.load(std::memory_order_relaxed)) return *batch;
    GPUBatch* made = &batches.emplace(std::piecewise_construct, std::forward_as_tuple(0), std::forward_as_tuple())
                          .first->second;
    pointBatch.store(made, std::memory_order_release);
    return *made;
}

KTRNode::KTRNode(std::shared_ptr<PointCloudFile> file, const double box[6], long long* nextIndex,
                 KTRHeader* header)
    : KTRNode(std::move(file), box, nextIndex, header, 0) {}

KTRNode::KTRNode(std::shared_ptr<PointCloudFile> nodeFile, const double box[6], long long* nextIndex,
                 KTRHeader* header, int depth)
    : KTRNode() {
    nodeIndex = (*nextIndex)++;
    version = static_cast<uint8_t>(header->getVersion() & 0xFF);
    recordLength = static_cast<uint8_t>(KTRNodeRecord::recordLength(header->getVersion()));
    file = std::move(nodeFile);
    std::copy(box, box + 6, boundingBox);
    const double dx = box[3] - box[0], dy = box[4] - box[1], dz = box[5] - box[2];
    radius = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz) * 0.5);
    readNodeStructure();
    // The table was checked whole before the root was built; these bounds
    // only stop a table that did not pass through that check.
    if (depth >= MAX_DEPTH) return;
    if (flags & KTRNodeRecord::CHILD_LOWER) buildChild(0, nextIndex, header, depth);
    if (flags & KTRNodeRecord::CHILD_UPPER) buildChild(1, nextIndex, header, depth);
}

void KTRNode::buildChild(int which, long long* nextIndex, KTRHeader* header, int depth) {
    if (*nextIndex >= header->getNodeCount()) return;
    KTRNodeRecord record;
    record.flags = flags;
    const int axis = record.splitAxis();
    double box[6];
    std::copy(boundingBox, boundingBox + 6, box);
    const double middle = (boundingBox[axis] + boundingBox[axis + 3]) * 0.5;
    if (which == 0)
        box[axis + 3] = middle;
    else
        box[axis] = middle;
    children.push_back(std::unique_ptr<KTRInterface>(new KTRNode(file, box, nextIndex, header, depth + 1)));
}

KTRNode::~KTRNode() {
    // No load job of this node is queued or running any more: the KTR that
    // owns the tree drops and waits for its cloud's load group before the
    // nodes go. Only this node is unloaded: each child unloads itself as it
    // is destroyed.
    unload(false);
    delete[] walkTable.load(std::memory_order_relaxed);
}

void KTRNode::populateNodeTreeList(std::vector<KTRInterface*>* list) {
    list->push_back(this);
    for (auto& child : children) child->populateNodeTreeList(list);
}

void KTRNode::readNodeStructure() {
    if (!file) return;
    const unsigned char* tree = reinterpret_cast<const unsigned char*>(file->getTreeStructure());
    if (tree == nullptr) return;
    KTRNodeRecord record;
    if (file->isNetwork()) {
        record = KTRNodeRecord::readStreamed(tree + recordOffset(true, nodeIndex, recordLength));
        record.bytesPerPoint = 17;
    } else {
        record = KTRNodeRecord::read(tree + recordOffset(false, nodeIndex, recordLength), version);
    }
    applyRecord(record);
}

bool KTRNode::sameRecord(const KTRNodeRecord& record) {
    // The cell size is compared bit for bit: a record read twice is the same.
    return flags == record.flags && bytesPerPoint == record.bytesPerPoint && dataLength == record.dataLength &&
           std::memcmp(&filter, &record.filter, sizeof filter) == 0 && getPointCount() == record.pointCount &&
           originalPointCount == record.originalPointCount &&
           dataOffset == static_cast<long long>(record.dataOffset);
}

bool KTRNode::applyRecord(const KTRNodeRecord& record) {
    if (sameRecord(record)) return false;
    flags = record.flags;
    bytesPerPoint = record.bytesPerPoint;
    dataLength = record.dataLength;
    filter = record.filter;
    // Stored atomically: point totals read it without the node mutex.
    __atomic_store_n(&pointCount, record.pointCount, __ATOMIC_RELAXED);
    originalPointCount = record.originalPointCount;
    dataOffset = static_cast<long long>(record.dataOffset);
    return true;
}

uint64_t KTRNode::recordAt() const { return recordOffset(false, nodeIndex, recordLength); }

void KTRNode::writeNodeStructure() { storeChange(nullptr, true, pointCount); }

uint64_t KTRNode::ownedBytes() {
    // The node owns the bytes of every record it was built with (a version
    // 17 deletion keeps the deleted records behind the live ones), and no
    // more: a longer buffer must never spill into the next node's data.
    const uint64_t extent = version == 18 ? uint64_t(dataLength) : uint64_t(originalPointCount) * bytesPerPoint;
    return std::max<uint64_t>(extent, getDiskSize());
}

void KTRNode::declareEditScope(const std::vector<KTRNode*>& nodes, const DataPart& bytes) {
    std::vector<std::pair<PointCloudFile*, PointCloudFile::Span>> spans;
    spans.reserve(nodes.size());
    for (KTRNode* node : nodes) {
        std::lock_guard<std::mutex> lock(node->nodeMutex);
        if (!node->file || node->file->isNetwork() || node->dataOffset < 0) continue;
        const uint64_t owned = node->ownedBytes();
        std::pair<uint64_t, uint64_t> part{0, owned};
        if (bytes) part = bytes(*node);
        // Never past the node's own bytes, whatever the part says.
        part.first = std::min(part.first, owned);
        part.second = std::min(part.second, owned - part.first);
        if (part.second > 0)
            spans.push_back({node->file.get(), {uint64_t(node->dataOffset) + part.first, part.second}});
    }
    // Nodes of several clouds (an undo step): each file is told its own.
    std::stable_sort(spans.begin(), spans.end(),
                     [](const auto& a, const auto& b) { return std::less<PointCloudFile*>()(a.first, b.first); });
    for (size_t first = 0; first < spans.size();) {
        size_t last = first;
        std::vector<PointCloudFile::Span> scope;
        for (; last < spans.size() && spans[last].first == spans[first].first; ++last)
            scope.push_back(spans[last].second);
        spans[first].first->beginEdit(scope.data(), int(scope.size()));
        first = last;
    }
}

void KTRNode::declareTreeScope(const std::function<bool(KTRNode&)>& may, const DataPart& bytes) {
    std::vector<KTRNode*> nodes;
    std::vector<KTRNode*> open{this};
    while (!open.empty()) {
        KTRNode* node = open.back();
        open.pop_back();
        if (may(*node)) nodes.push_back(node);
        for (auto& child : node->children)
            if (auto* point = dynamic_cast<KTRNode*>(child.get())) open.push_back(point);
    }
    declareEditScope(nodes, bytes);
}

bool KTRNode::storeChange(const std::vector<unsigned char>* data, bool withRecord, uint16_t count,
                          const std::vector<unsigned char>* old) {
    // A streamed file ignores saves, so its offsets are never written to.
    if (!file || file->isNetwork()) return false;
    PointCloudFile::Write writes[2];
    int n = 0;
    if (data != nullptr && !data->empty()) {
        const uint64_t size = std::min<uint64_t>(data->size(), ownedBytes());
        // The stored bytes as read for this change, when the caller kept
        // them: they are what the journal keeps, and need not be read again.
        const char* before = old != nullptr && old->size() >= size ? reinterpret_cast<const char*>(old->data()) : nullptr;
        if (size > 0)
            writes[n++] = {dataOffset, reinterpret_cast<const char*>(data->data()), static_cast<int>(size), before};
    }
    // The record goes after the bytes it describes; the unit as a whole is
    // what a kill cannot split.
    std::vector<unsigned char> bytes;
    if (withRecord) {
        KTRNodeRecord record;
        record.flags = flags;
        record.bytesPerPoint = bytesPerPoint;
        record.dataLength = dataLength;
        record.filter = filter;
        record.pointCount = count;
        record.originalPointCount = originalPointCount;
        record.dataOffset = static_cast<uint64_t>(dataOffset);
        record.write(bytes, version);
        const uint64_t offset = recordOffset(false, nodeIndex, recordLength);
        // A record that is the node's only change in the call may wait for
        // the call's end: the records of a call that changes only counts
        // then go to the journal and the file in a few writes, not one
        // pair of writes per node. A node that has written data in this
        // call writes its record at once, right after that data.
        const bool alone = n == 0 && !editEndPending.load();
        writes[n++] = {static_cast<long long>(offset), reinterpret_cast<const char*>(bytes.data()),
                       static_cast<int>(bytes.size()), nullptr, alone};
    }
    // Nothing to write (no bytes and no record: a node without points given
    // back its empty state) leaves the file as the caller wants it.
    if (n == 0) return true;
    if (!file->saveChange(writes, n)) return false;
    keepStateUntilEditEnds();
    return true;
}

void KTRNode::keepStateUntilEditEnds() {
    // Only the call's first change of the node holds its state from before
    // the call; a later one (a classification by several triangles) would
    // hold a state the call made.
    if (editEndPending.exchange(true)) return;
    file->atEditEnd([this, count = pointCount, bits = selectionBits, ids = recordIds](bool finished) {
        if (!finished) {
            std::lock_guard<std::mutex> lock(nodeMutex);
            setPointCount(count);
            selectionBits = bits;
            recordIds = ids;
            // The window mask stays: the next camera job loads the node
            // again, from the bytes the file holds now.
            releaseBatchLocked();
        }
        editEndPending.store(false);
    });
}

std::vector<std::unique_ptr<KTRInterface>>* KTRNode::getChildren() { return &children; }

bool KTRNode::isVisible(int window) {
    if (window < 0 || window > 7) return false;
    return (windowMask.load() >> window) & 1u;
}

bool KTRNode::isVisibleAnyWindows() { return windowMask.load() != 0; }

void KTRNode::clearWindowVisibility() {
    windowMask.store(0);
    for (auto& child : children) child->clearWindowVisibility();
}

bool KTRNode::isRoot() { return nodeIndex == 0; }

void KTRNode::getNodeCenter(double* out3) {
    for (int axis = 0; axis < 3; ++axis) out3[axis] = (boundingBox[axis] + boundingBox[axis + 3]) * 0.5;
}

void KTRNode::getTotalPointCount(long long* total) {
    if (isRoot() && readsSharedFile() && addChangedCounts(total)) return;
    refreshRecord();
    // Read without the node mutex while an edit or an undo may change it.
    *total += getPointCount();
    for (auto& child : children) child->getTotalPointCount(total);
}

bool KTRNode::addChangedCounts(long long* total) {
    // One read of the whole table finds the few records another opening
    // changed, instead of a locked read of every record; each of those is
    // then read again with its node's data held, as any read of it is.
    std::vector<KTRInterface*> nodes;
    populateNodeTreeList(&nodes);
    const uint64_t size = uint64_t(nodes.size()) * recordLength;
    if (size > uint64_t(std::numeric_limits<int>::max())) return false;
    std::vector<unsigned char> table(size);
    if (!file->readData(reinterpret_cast<char*>(table.data()), 0, KTRHeader::HEADER_LENGTH, int(size))) return false;
    for (KTRInterface* each : nodes) {
        // A point node's tree holds only point nodes.
        KTRNode& node = static_cast<KTRNode&>(*each);
        const KTRNodeRecord record = KTRNodeRecord::read(table.data() + uint64_t(node.nodeIndex) * recordLength, version);
        std::lock_guard<std::mutex> lock(node.nodeMutex);
        if (!node.sameRecord(record)) {
            node.holdCurrentRecord();
            node.tellUnloadedLocked();
        }
        *total += node.getPointCount();
    }
    return true;
}

int KTRNode::getSelections(char* out) {
    if (selectionBits.empty()) return 0;
    // Callers size out by the point count; bits past it are never reported.
    const size_t count = std::min<size_t>(selectionBits.size(), pointCount);
    int selected = 0;
    for (size_t i = 0; i < count; ++i) {
        if (selectionBits[i]) {
            out[i] = 1;
            ++selected;
        }
    }
    return selected;
}

void KTRNode::getTreeStructure(char* out, int& position) {
    // Edits change the count under the node mutex, which is not held here.
    const uint16_t count = getPointCount();
    noteCountShown(count);
    out[position] = static_cast<char>(flags);
    out[position + 1] = static_cast<char>(count & 0xFF);
    out[position + 2] = static_cast<char>(count >> 8);
    position += 3;
    for (auto& child : children) child->getTreeStructure(out, position);
}

double KTRNode::getRadius() { return radius; }

ThreadPool* KTRNode::getProcessingThreadPool() { return &PointNodes::processingPool; }

ThreadPool* KTRNode::getDiskThreadPool() { return &PointNodes::diskPool; }

bool KTRNode::readStoredPointData(std::vector<unsigned char>& out) {
    if (!file) return false;
    const uint32_t size = getDiskSize();
    out.resize(size);
    if (size == 0) return true;
    return file->readData(reinterpret_cast<char*>(out.data()), nodeIndex, dataOffset, static_cast<int>(size));
}

bool KTRNode::decodePointVertices(unsigned char* out, int limit) {
    const int count = limit < 0 ? int(pointCount) : std::min<int>(limit, pointCount);
    if (count == 0) return true;
    std::vector<unsigned char> stored;
    if (!readStoredPointData(stored)) return false;
    constexpr size_t stride = GPUBatch::POINT_VERTEX_SIZE;
    if (file->isNetwork()) {
        // Streamed records are the first 17 bytes of a point vertex.
        if (stored.size() < size_t(count) * 17) return false;
        for (int i = 0; i < count; ++i) {
            std::memcpy(out + size_t(i) * stride, stored.data() + size_t(i) * 17, 17);
            out[size_t(i) * stride + 17] = 0;
        }
        return true;
    }
    KTRNodeParser parser(stored.data(), stored.size(), filter, bytesPerPoint, version);
    const int decoded = parser.decode(count, true, [out](int i, double x, double y, double z,
                                                         const unsigned char* attributes) {
        unsigned char* vertex = out + size_t(i) * stride;
        const float position[3] = {float(x), float(y), float(z)};
        std::memcpy(vertex, position, sizeof position);
        std::memcpy(vertex + 12, attributes, 5);
        vertex[17] = 0;
    });
    return decoded == count && parser.good();
}
