/*
 * Builds a whole voxel model as a single node from the file's tree-structure image. The
 * constructor sizes flat per-node arrays for colours, visibility bits and child indices, walks the
 * structure with KXMStructureCheck into the child array, then reads the leaf colours and derives
 * every inner node's colour from its children. The default constructor creates one batch per
 * window 0-7, so the batch map never grows later. The accessors read these arrays with a
 * window-range check, and unload releases every window's batch and clears the window mask.
 */
#include "tree/KXMNode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "core/EnginePools.h"
#include "core/PointCloudFile.h"
#include "format/KTRHeader.h"
#include "format/KXMLayout.h"
#include "tree/KXMStructureCheck.h"

KXMNode::KXMNode() {
    version = KTRHeader::VERSION_VOXEL_MODEL;
    for (int w = 0; w < WINDOWS; ++w)
        batches.emplace(std::piecewise_construct, std::forward_as_tuple(w), std::forward_as_tuple());
}

// Nothing is copied: the copy is a fresh, empty model with its own window batches.
KXMNode::KXMNode(const KXMNode&) : KXMNode() {}

KXMNode::KXMNode(std::shared_ptr<PointCloudFile> source, const double box[6], long long* nextIndex,
                 unsigned long long* start, KTRHeader* header)
    : KXMNode() {
    // Takes the caller's next node index and advances the counter for the next node.
    nodeIndex = (*nextIndex)++;
    file = std::move(source);
    setBoundingBox(box);
    const double dx = box[3] - box[0], dy = box[4] - box[1], dz = box[5] - box[2];
    // Half the box diagonal: a 2 x 2 x 1 box has a diagonal of 3, so the radius is 1.5.
    radius = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz) * 0.5);
    pointCount = originalPointCount = 1;
    recordLength = 14;
    bytesPerPoint = 17;

    const auto* image = reinterpret_cast<const unsigned char*>(file->getTreeStructure());
    dataLength = header->getReserved();
    nodeCount = header->getNodeCount();
    TOTAL_NODES = static_cast<int>(nodeCount);
    const size_t n = static_cast<size_t>(nodeCount);
    colours.reset(new uint8_t[3 * n]);
    // A node whose colour is never read keeps NO_COLOUR in all three bytes.
    std::memset(colours.get(), KXMLayout::NO_COLOUR, 3 * n);
    visibility.reset(new std::atomic<uint8_t>[n]);
    for (size_t k = 0; k < n; ++k) visibility[k].store(0, std::memory_order_relaxed);
    // The trailing () zero-fills the array, and 0 marks a missing child.
    childIndex.reset(new int32_t[2 * n]());

    const uint64_t structureBytes = KXMLayout::structureBytes(uint64_t(n));
    KXMStructureCheck::walk(image + *start, structureBytes, nodeCount, childIndex.get(), nullptr);
    *start += structureBytes;
    // A single leaf's 3 bytes are not read: colours need at least 4.
    if (dataLength >= *start + 4) readColours(image + *start);
}

KXMNode::~KXMNode() { unload(true); }

void KXMNode::readColours(const unsigned char* bytes) {
    // Leaves take the next 3 bytes in pre-order.
    for (int64_t k = 0; k < nodeCount; ++k) {
        // Only leaves, with both child slots 0, take colour bytes from the file.
        if (childIndex[2 * k] != 0 || childIndex[2 * k + 1] != 0) continue;
        std::memcpy(colours.get() + 3 * k, bytes, 3);
        bytes += 3;
    }
    // An inner node averages its children per channel (R, G, blue nibble,
    // intensity nibble): children come after their parent in pre-order.
    for (int64_t k = nodeCount - 1; k >= 0; --k) {
        const int32_t c0 = childIndex[2 * k], c1 = childIndex[2 * k + 1];
        if (c0 == 0 && c1 == 0) continue;
        unsigned sum[4] = {0, 0, 0, 0};
        for (int32_t c : {c0, c1}) {
            if (c == 0) continue;
            const uint8_t* from = colours.get() + 3 * int64_t(c);
            sum[0] += from[0];
            sum[1] += from[1];
            sum[2] += from[2] >> 4;
            sum[3] += from[2] & 15u;
        }
        // With two children the sums are halved by a shift, so red 200 and 100 give 300 >> 1 =
        // 150; a single child's values are copied unchanged.
        const unsigned halve = (c0 != 0 && c1 != 0) ? 1 : 0;
        uint8_t* to = colours.get() + 3 * k;
        to[0] = static_cast<uint8_t>(sum[0] >> halve);
        to[1] = static_cast<uint8_t>(sum[1] >> halve);
        // The two nibbles are averaged apart and packed again: 0x3A and 0x15 give (4 >> 1) << 4 |
        // (15 >> 1) = 0x27.
        to[2] = static_cast<uint8_t>(((sum[2] >> halve) << 4) | (sum[3] >> halve));
    }
}

void KXMNode::populateNodeTreeList(std::vector<KTRInterface*>* list) { list->push_back(this); }

GPUBatch& KXMNode::getGPUBatch(int window) {
    // Windows outside 0-7 share the noWindow batch.
    if (!isWindow(window)) return noWindow;
    return batches.find(window)->second;
}

bool KXMNode::isVisibleNode(int64_t k, int window) const {
    if (!isWindow(window) || k < 0 || k >= nodeCount) return false;
    // Each node's byte holds one visibility bit per window, with bit w standing for window w.
    return (visibility[k].load(std::memory_order_relaxed) >> window) & 1u;
}

bool KXMNode::isVisible(int window) { return nodeCount > 0 && isVisibleNode(0, window); }

bool KXMNode::isVisibleAnyWindows() { return nodeCount > 0 && visibility[0].load(std::memory_order_relaxed) != 0; }

void KXMNode::clearWindowVisibility() {
    for (int64_t k = 0; k < nodeCount; ++k) visibility[k].store(0, std::memory_order_relaxed);
}

void KXMNode::getNodeCenter(double* out3) {
    for (int a = 0; a < 3; ++a) out3[a] = (boundingBox[a] + boundingBox[a + 3]) * 0.5;
}

// Each voxel node counts as one point.
void KXMNode::getTotalPointCount(long long* total) { *total = nodeCount; }

void KXMNode::getTreeStructure(char* out, int&) {
    const char* image = file ? file->getTreeStructure() : nullptr;
    // The caller's buffer must hold at least dataLength bytes.
    if (out && image) std::memcpy(out, image, size_t(dataLength));
}

ThreadPool* KXMNode::getProcessingThreadPool() { return &VoxelNodes::processingPool; }
ThreadPool* KXMNode::getDiskThreadPool() { return &VoxelNodes::diskPool; }

void KXMNode::unload(bool) {
    // The argument is not read, and every window's batch is released.
    for (auto& entry : batches) entry.second.release();
    windowMask.store(0);
}
