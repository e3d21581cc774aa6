// Loading a point node's vertices into its GPU batch and freeing them again.
//
// Threads: cache runs on the camera job's thread, the load job on a disk-pool
// thread, unload on the camera thread or the host (closePointCloud). The node
// mutex serialises load, unload and selection-colour resets of one node; the
// batch mutex (taken after the node mutex, never before) guards the batch
// data against the renderer's upload. Decoding happens into a new buffer
// with only the node mutex held, and the finished buffer is swapped in under
// the batch mutex, so the renderer never waits for a decode.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/ThreadPool.h"
#include "tree/Callbacks.h"
#include "core/PointCloudFile.h"
#include "format/KTRNodeRecord.h"
#include "tree/KTRNode.h"

namespace {

constexpr int VERTEX = GPUBatch::POINT_VERTEX_SIZE;

}  // namespace

uint64_t KTRNode::nextLoadId() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

uint64_t KTRNode::loadJobKey(int window) const {
    const uint64_t w = static_cast<uint64_t>(window);
    const uint64_t s = loadId + w;
    return s * (s + 1) / 2 + w;
}

void KTRNode::cache(int window, std::queue<KTRInterface*>* queue) {
    if (!isWindow(window) || (windowMask.load() & windowBit(window)) == 0) return;
    if (!holdsData()) {
        // A point-less node has nothing to read: it is loaded (0 bytes) on
        // the spot. Handing it to the disk pool would only make the pool's
        // queue and workers the cost of a tree of millions of empty nodes.
        if (getPointCount() == 0)  // edits change counts under the node mutex, not held here
            runLoadJob();
        else
            getDiskThreadPool()->AddJob([this] { runLoadJob(); }, loadJobKey(window), loadGroup(file.get()));
    }
    // A child whose subtree the last walk for this window found fully loaded
    // would only be walked again to queue nothing: in the steady state of a
    // still camera that is every node.
    for (auto& child : children) {
        if (static_cast<KTRNode*>(child.get())->loadsBelow.load(std::memory_order_relaxed) & windowBit(window))
            queue->push(child.get());
    }
}

void KTRNode::markSelectedVertices(unsigned char* out, int count) {
    const int marked = std::min<int>(count, static_cast<int>(selectionBits.size()));
    for (int i = 0; i < marked; ++i) {
        if (selectionBits[i]) out[VERTEX * i + 17] = 1;
    }
}

void KTRNode::runLoadJob() {
    std::lock_guard<std::mutex> lock(nodeMutex);
    const bool loaded = decodeIntoBatchLocked();
    // The host is told with the record's locks let go: its callback may
    // block, and an editor in another program must not wait for it.
    tellUnloadedLocked();
    if (!loaded) return;
    GPUBatch& batch = getGPUBatch(0);
    // The data stays valid during the call: only holders of nodeMutex free
    // or replace it.
    if (auto callback = Callbacks::SetupCacheCallback.load())
        callback(true, static_cast<unsigned long long>(nodeIndex), batch.data, getPointCount(), boundingBox[0],
                 boundingBox[1], boundingBox[2]);
}

bool KTRNode::decodeIntoBatchLocked() {
    const std::shared_ptr<void> content = holdCurrentRecord();
    GPUBatch& batch = getGPUBatch(0);
    // Another window's job, or one queued while the previous load ran, finds
    // the node already loaded: decoding it again would only repeat the read
    // and tell the host of a second load without an unload between.
    if (batch.holdsData()) return false;
    const int count = getPointCount();
    const int size = count * VERTEX;
    std::unique_ptr<unsigned char[]> buffer(size > 0 ? new unsigned char[size]() : nullptr);
    // A failed read is not a load: the batch stays empty and not ready, the
    // host hears nothing, and the next camera job queues the node again.
    if (count > 0 && !decodePointVertices(buffer.get())) return false;
    markSelectedVertices(buffer.get(), count);
    // A point-less node is loaded too: its batch holds 0 bytes.
    batch.publish(buffer.release(), size);
    return true;
}

void KTRNode::loadPointDataToGPUFormat(unsigned char* out, int, int*) {
    const int count = getPointCount();
    if (out == nullptr || count == 0) return;
    int size = count * VERTEX;
    GPUBatch& batch = getGPUBatch(0);
    {
        std::lock_guard<std::mutex> lock(batch.mutex);
        if (batch.data != nullptr && batch.data != out) {
            std::memcpy(out, batch.data, std::min(size, batch.byteSize));
            markSelectedVertices(out, std::min(count, batch.byteSize / VERTEX));
            return;
        }
    }
    std::vector<unsigned char> decoded(size);
    if (!decodePointVertices(decoded.data())) return;
    markSelectedVertices(decoded.data(), count);
    // out may be the batch's own buffer (a selection-colour reset), which the
    // renderer may be uploading: refill it under the batch mutex, and never
    // past its size.
    std::lock_guard<std::mutex> lock(batch.mutex);
    if (out == batch.data) size = std::min(size, batch.byteSize);
    std::memcpy(out, decoded.data(), size);
}

void KTRNode::unload(bool recursive) {
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        windowMask.store(0);
        releaseBatchLocked();
    }
    if (!recursive) return;
    for (auto& child : children) child->unload(true);
}

void KTRNode::releaseBatchLocked() {
    dropBatchLocked();
    tellUnloadedLocked();
}

void KTRNode::dropBatchLocked() {
    GPUBatch* batch = existingBatch();
    if (batch != nullptr && batch->release()) unloadUntold = true;
}

void KTRNode::tellUnloadedLocked() {
    if (!unloadUntold) return;
    unloadUntold = false;
    if (auto callback = Callbacks::SetupCacheCallback.load())
        callback(false, static_cast<unsigned long long>(nodeIndex), nullptr, getPointCount(), boundingBox[0],
                 boundingBox[1], boundingBox[2]);
}

void KTRNode::refreshRecord() {
    if (!readsSharedFile()) return;
    std::lock_guard<std::mutex> lock(nodeMutex);
    holdCurrentRecord();
    tellUnloadedLocked();
}

bool KTRNode::readsSharedFile() const { return file && file->sharedWithWriters(); }

std::shared_ptr<void> KTRNode::holdCurrentRecord() {
    std::shared_ptr<void> content;
    if (readsSharedFile()) {
        // The record's bytes and every byte the node's data may ever take,
        // in rising order (the table comes before all point data).
        KTRNodeRecord built;
        built.bytesPerPoint = bytesPerPoint;
        built.dataLength = dataLength;
        built.originalPointCount = originalPointCount;
        const PointCloudFile::Span spans[2] = {
            {recordAt(), recordLength},
            {uint64_t(dataOffset), std::max<uint64_t>(built.storedSize(version), getDiskSize())}};
        content = file->holdContent(spans, 2);
    }
    refreshRecordLocked();
    return content;
}

void KTRNode::refreshRecordLocked() {
    // Only a read-only opening shares its file with a writer, in this
    // program or another; a writable opening's own fields are what it
    // wrote. The record is read from the file, not the mapping, so that a
    // file cut short meanwhile makes the read fail instead of faulting.
    if (!readsSharedFile()) return;
    unsigned char bytes[KTRNodeRecord::V18_LENGTH];
    if (!file->readData(reinterpret_cast<char*>(bytes), nodeIndex, static_cast<long long>(recordAt()),
                        recordLength))
        return;
    const KTRNodeRecord record = KTRNodeRecord::read(bytes, version);
    const uint16_t before = getPointCount();
    if (!applyRecord(record)) return;
    // Selection bits of another count name other points, and go.
    if (getPointCount() != before) std::vector<bool>().swap(selectionBits);
    // The vertices were decoded from the old bytes; the window mask stays,
    // so the next camera job loads the node again. The host hears of it once
    // the record's locks are let go (at the node's next load or unload, or
    // at once where the hold ends here).
    dropBatchLocked();
}
