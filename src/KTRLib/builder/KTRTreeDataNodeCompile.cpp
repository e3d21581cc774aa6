// Compiling and writing of KTRTreeDataNode: the levels of detail, bottom-up
// on TreeBuilder::processingPool, and the output of every node's points,
// the header and the node table.

#include "builder/KTRTreeDataNode.h"

#include <algorithm>
#include <condition_variable>

#include "builder/KTRLeafFilter.h"
#include "builder/KTRNodeEncoder.h"
#include "builder/KTRShuffle.h"
#include "builder/KTRSparseGrid.h"
#include "core/EnginePools.h"
#include "format/KTRHeader.h"
#include "format/KTRNodeRecord.h"

namespace {

// Compile jobs queued or running on TreeBuilder::processingPool. A node
// queues a child's job only when it can reserve a place below the pool's
// thread count, so every queued job has a worker of its own and the jobs
// that wait for a child can never starve the pool.
std::atomic<int> compileJobs{0};

bool reserveCompileJob() {
    int now = compileJobs.load();
    while (now < MAX_CORES && TreeBuilder::processingPool.accepting.load())
        if (compileJobs.compare_exchange_weak(now, now + 1)) return true;
    return false;
}

// Waits for a queued child job before the frame it refers to goes, also
// when the sibling's compile throws.
class ChildJob {
public:
    ~ChildJob() {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return done; });
    }
    void finish() {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        condition.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
};
}  // namespace

// ---- compiling ---------------------------------------------------------------

void KTRTreeDataNode::compile(double noiseRadius, double cell, double duplicateRadius, std::atomic<long long>* progress) {
    if (root) filter = cell;  // before any job starts; jobs only read it
    if (isAborted() || !diskReady()) return;
    if (root) store->seekPosition(KTRHeader::HEADER_LENGTH + (long long)getTotalNodeCount() * NODE_HEADER_BYTE_LENGTH);
    if (!isLeaf()) {
        compileChildren(noiseRadius, cell, duplicateRadius, progress);
        if (isAborted()) return;
        releaseList();
        points.reserve(LEAF_CAPACITY);
        pointCount = 0;
        // One grid for both children: cells that straddle the split plane
        // still take one point, so the node keeps one point per cell.
        KTRSparseGrid grid(boxMaximum[0], boxMaximum[1], boxMaximum[2], boxMinimum[0], boxMinimum[1], boxMinimum[2],
                           spacing);
        for (auto& child : children)
            if (child->pointCount != 0) takeShare(*child, grid, noiseRadius, cell, duplicateRadius, progress);
    }
    if (root) {
        if (isLeaf()) readOverflowPoints(points);  // a small build: as it came, unfiltered
        pointCount = points.size();
        flushMemoryList();
        progress->fetch_add((long long)pointCount);
    }
}

// A leaf child has nothing to compile (its parent reads and filters it),
// so only two inner children are worth a job: child 0's is queued and
// child 1 is compiled here meanwhile, so that the waiting thread works too.
void KTRTreeDataNode::compileChildren(double noiseRadius, double cell, double duplicateRadius,
                                      std::atomic<long long>* progress) {
    KTRTreeDataNode* first = children[0].get();
    KTRTreeDataNode* second = children[1].get();
    if (first->isLeaf() || second->isLeaf() || !reserveCompileJob()) {
        first->compile(noiseRadius, cell, duplicateRadius, progress);
        second->compile(noiseRadius, cell, duplicateRadius, progress);
        return;
    }
    ChildJob job;
    try {
        TreeBuilder::processingPool.AddJob([=, &job] {
            try {
                first->compile(noiseRadius, cell, duplicateRadius, progress);
            } catch (...) {
                first->abort();  // out of memory: the build cannot finish
            }
            compileJobs.fetch_sub(1);
            job.finish();
        });
    } catch (...) {
        compileJobs.fetch_sub(1);
        job.finish();
        throw;
    }
    second->compile(noiseRadius, cell, duplicateRadius, progress);
}  // ~ChildJob waits for child 0

void KTRTreeDataNode::takeShare(KTRTreeDataNode& child, KTRSparseGrid& grid, double noiseRadius, double cell, double duplicateRadius,
                                std::atomic<long long>* progress) {
    std::vector<KTRPoint> candidates;
    if (child.isLeaf()) {
        child.readOverflowPoints(candidates);
        KTRLeafFilter::apply(candidates, cell, duplicateRadius, noiseRadius, child.boxMinimum, child.boxMaximum);
    } else {
        candidates.swap(child.points);
    }
    child.releaseList();
    child.points.reserve(std::min<size_t>(candidates.size(), LEAF_CAPACITY));
    child.pointCount = 0;

    // Candidates are looked at in the order of a uniform shuffle. Only
    // their indices are shuffled: swapping the points themselves, spread
    // over most of a megabyte, cost a cache miss a swap.
    std::vector<uint32_t> order;
    KTRShuffle::permutation(TreeBuilder::rng, TreeBuilder::rng_mutex, candidates.size(), order);
    const bool takesPoints = largestSide <= MAX_DIMENSION;
    for (uint32_t k : order) {
        const KTRPoint& p = candidates[k];
        // A point that the grid gives this node but that would overflow its
        // 16-bit count stays with the child instead of being lost.
        if (takesPoints && pointCount < uint64_t(NODE_POINT_LIMIT) && grid.addPoint(p)) {
            points.push_back(p);
            ++pointCount;
        } else if (child.pointCount < uint64_t(NODE_POINT_LIMIT)) {
            child.points.push_back(p);
            ++child.pointCount;
        }
    }
    child.flushMemoryList();
    progress->fetch_add((long long)child.pointCount);
}

// ---- writing -----------------------------------------------------------------

void KTRTreeDataNode::releaseList() { std::vector<KTRPoint>().swap(points); }

void KTRTreeDataNode::flushMemoryList() {
    if (points.empty()) {
        pointCount = 0;
        dataLength = 0;
        releaseList();
        return;
    }
    std::vector<char> buffer;
    if (VERSION == 18) {
        pointCount = KTRNodeEncoder::encodeMorton(points, boxMinimum, filter, buffer);
        dataLength = buffer.size();
    } else {
        KTRNodeEncoder::encodeFixedPoint(points, boxMinimum, bytesPerCoordinate, PRECISION, buffer);
        pointCount = points.size();
    }
    // The append claims its range atomically, so jobs need no lock here.
    dataOffset = store->writeCompressedData(buffer.data(), int(buffer.size()));
    releaseList();
}

void KTRTreeDataNode::finalise(double quantum) {
    if (!diskReady() || isAborted()) return;
    KTRHeader header;
    header.setFormatId(1);
    header.setVersion(VERSION);
    header.setNodeCount(getTotalNodeCount());
    header.setPointCount(getTotalPointCount());
    const double bounds[6] = {boxMinimum[0], boxMinimum[1], boxMinimum[2], boxMaximum[0], boxMaximum[1], boxMaximum[2]};
    header.setBounds(bounds);
    header.setSpacing(int64_t(spacing * PRECISION));
    header.setQuantum(quantum);
    // The table goes into the gap that compile left behind the header; the
    // header, which fixes the file's length, comes last and only when every
    // byte before it was placed: a file with a hole must not look finished.
    const long long end = store->getFilePosition();
    store->seekPosition(KTRHeader::HEADER_LENGTH);
    writeNodeHeader();
    store->seekPosition(end);
    if (!store->hasFailed()) store->writeHeader(&header);
}

void KTRTreeDataNode::appendRecords(std::vector<unsigned char>& out) const {
    KTRNodeRecord record;
    static const uint8_t axisBits[3] = {KTRNodeRecord::SPLIT_X, KTRNodeRecord::SPLIT_Y, KTRNodeRecord::SPLIT_Z};
    record.flags = axisBits[splitAxis()];
    if (!isLeaf()) {
        if (children[0]) record.flags |= KTRNodeRecord::CHILD_LOWER;
        if (children[1]) record.flags |= KTRNodeRecord::CHILD_UPPER;
    }
    record.bytesPerPoint = recordSize;
    record.dataLength = uint32_t(dataLength);
    record.filter = filter;
    record.pointCount = uint16_t(pointCount);
    record.originalPointCount = uint16_t(pointCount);
    record.dataOffset = pointCount == 0 ? ~uint64_t(0) : uint64_t(dataOffset);
    record.write(out, VERSION);
    if (!isLeaf())
        for (const auto& c : children) c->appendRecords(out);
}

void KTRTreeDataNode::writeNodeHeader() {
    std::vector<unsigned char> table;
    table.reserve(size_t(getTotalNodeCount()) * size_t(NODE_HEADER_BYTE_LENGTH));
    appendRecords(table);
    store->writeCompressedData(reinterpret_cast<const char*>(table.data()), int(table.size()));
}
