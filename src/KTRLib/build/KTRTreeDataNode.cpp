#include "build/KTRTreeDataNode.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>

#include "build/KTRLeafFilter.h"
#include "build/KTRNodeEncoder.h"
#include "build/KTRSparseGrid.h"
#include "core/EnginePools.h"
#include "format/KTRHeader.h"
#include "format/KTRNodeRecord.h"

int KTRTreeDataNode::VERSION = 17;
double KTRTreeDataNode::MAX_DIMENSION = 214748.0;
int KTRTreeDataNode::NODE_HEADER_BYTE_LENGTH = KTRNodeRecord::V17_LENGTH;
double KTRTreeDataNode::filter = 0.0001;

namespace {
// A scratch record keeps float offsets: a point on the box's far face can
// come back a rounding step outside the box, where no child would take it.
void decodeInside(KTRPoint& q, const char* record, const double* boxMin, const double* boxMax) {
    q.fromByteArray(boxMin[0], boxMin[1], boxMin[2], record, 0);
    q.x = std::min(std::max(q.x, boxMin[0]), boxMax[0]);
    q.y = std::min(std::max(q.y, boxMin[1]), boxMax[1]);
    q.z = std::min(std::max(q.z, boxMin[2]), boxMax[2]);
}

// Compile jobs queued or running on TreeBuilder::processingPool. A node
// queues its two child jobs only when it can reserve both places below the
// pool's thread count, so every queued job has a worker of its own and the
// jobs that wait for their children can never starve the pool.
std::atomic<int> compileJobs{0};

bool reserveCompileJobs() {
    int now = compileJobs.load();
    while (now + 2 <= MAX_CORES)
        if (compileJobs.compare_exchange_weak(now, now + 2)) return true;
    return false;
}
}  // namespace

KTRTreeDataNode::KTRTreeDataNode(const double bounds[6], const std::wstring& path, long long size, bool version18)
    : abortFlag(std::make_shared<std::atomic<bool>>(false)), root(true) {
    VERSION = version18 ? 18 : 17;
    MAX_DIMENSION = version18 ? 200.0 : 214748.0;
    NODE_HEADER_BYTE_LENGTH = version18 ? KTRNodeRecord::V18_LENGTH : KTRNodeRecord::V17_LENGTH;
    store = std::make_shared<KTRDisk>(path, size, POINTS_BUFFER_SIZE_2);
    if (store->isOpen()) {
        for (int a = 0; a < 3; ++a) {
            boxMinimum[a] = bounds[a] - 0.01;
            boxMaximum[a] = bounds[a + 3] + 0.01;
        }
        computeSizes();
    }
}

KTRTreeDataNode::KTRTreeDataNode(const double box[6], int depth, std::shared_ptr<KTRDisk> store,
                                 std::shared_ptr<std::atomic<bool>> abortFlag)
    : store(std::move(store)), abortFlag(std::move(abortFlag)), depth(depth) {
    for (int a = 0; a < 3; ++a) {
        boxMinimum[a] = box[a];
        boxMaximum[a] = box[a + 3];
    }
    computeSizes();
}

KTRTreeDataNode::~KTRTreeDataNode() = default;

void KTRTreeDataNode::computeSizes() {
    double dx = boxMaximum[0] - boxMinimum[0], dy = boxMaximum[1] - boxMinimum[1], dz = boxMaximum[2] - boxMinimum[2];
    largestSide = std::max(dx, std::max(dy, dz));
    bytesPerCoordinate = largestSide > 1600.0 ? 4 : largestSide > 6.0 ? 3 : 2;
    recordSize = uint8_t(3 * bytesPerCoordinate + 5);
    spacing = (dx + dy + dz) / 3.0 / 75.0;
}

bool KTRTreeDataNode::contains(const KTRPoint& p) const {
    return boxMinimum[0] <= p.x && p.x <= boxMaximum[0] && boxMinimum[1] <= p.y && p.y <= boxMaximum[1] &&
           boxMinimum[2] <= p.z && p.z <= boxMaximum[2];
}

KTRTreeDataNode* KTRTreeDataNode::getChild(int i) const {
    return (!isLeaf() && i >= 0 && size_t(i) < children.size()) ? children[size_t(i)].get() : nullptr;
}

int KTRTreeDataNode::splitAxis() const {
    double dx = boxMaximum[0] - boxMinimum[0], dy = boxMaximum[1] - boxMinimum[1], dz = boxMaximum[2] - boxMinimum[2];
    if (dz > (dy > dx ? dy : dx)) return 2;
    return dy > dx ? 1 : 0;
}

bool KTRTreeDataNode::diskReady() const { return store && store->isOpen() && !store->hasFailed(); }

void KTRTreeDataNode::abort() { abortFlag->store(true); }

bool KTRTreeDataNode::isAborted() const { return abortFlag->load(); }

int KTRTreeDataNode::getTotalNodeCount() const {
    int total = 1;
    if (!isLeaf())
        for (const auto& c : children) total += c->getTotalNodeCount();
    return total;
}

long long KTRTreeDataNode::getTotalPointCount() const {
    long long total = (long long)pointCount;
    if (!isLeaf())
        for (const auto& c : children) total += c->getTotalPointCount();
    return total;
}

// ---- collecting --------------------------------------------------------------

// Routing compares one coordinate with the split plane instead of testing
// both children's boxes: a point inside this node lies in child 0 when it
// is at or below the plane, else in child 1. A point on the plane that
// child 0 refuses is offered to child 1, whose box holds it too.
bool KTRTreeDataNode::addToChildren(KTRPoint& p) {
    const double v = splitAxisIndex == 0 ? p.x : splitAxisIndex == 1 ? p.y : p.z;
    if (v <= splitMiddle) return children[0]->insert(p) || (v >= splitMiddle && children[1]->insert(p));
    return children[1]->insert(p);
}

bool KTRTreeDataNode::addPoint(KTRPoint& p) { return contains(p) && insert(p); }

bool KTRTreeDataNode::insert(KTRPoint& p) {
    if (!isLeaf()) return addToChildren(p);
    std::unique_lock<std::mutex> lock(nodeMutex);
    if (!isLeaf()) {  // split by another thread meanwhile
        lock.unlock();
        return addToChildren(p);
    }
    return addToLeaf(p);
}

bool KTRTreeDataNode::addToLeaf(KTRPoint& p) {
    if (!diskReady()) return false;
    if (largestSide >= MAX_DIMENSION) {
        splitNode();
        return addToChildren(p);
    }
    if (pointCount >= uint64_t(LEAF_CAPACITY)) {
        if (largestSide <= double(0.0001f)) return false;  // a full leaf this small takes no more
        splitFullLeaf();
        return addToChildren(p);
    }
    if (scratchBlock < 0) {
        std::lock_guard<std::mutex> disk(TreeBuilder::disk_mutex);
        scratchBlock = store->getNextBlock();
    }
    if (scratchBlock < 0) return false;  // the scratch file cannot grow: the point is refused, not lost silently
    p.toByteArray(boxMinimum[0], boxMinimum[1], boxMinimum[2], recordBuffer, 0);
    if (!store->writeBlock(recordBuffer, scratchBlock, int(pointCount) * KTRPoint::SCRATCH_RECORD_LENGTH,
                           KTRPoint::SCRATCH_RECORD_LENGTH))
        return false;
    ++pointCount;
    return true;
}

void KTRTreeDataNode::createChildren() {
    int axis = splitAxis();
    double middle = (boxMinimum[axis] + boxMaximum[axis]) * 0.5;
    double lower[6], upper[6];
    for (int a = 0; a < 3; ++a) {
        lower[a] = upper[a] = boxMinimum[a];
        lower[a + 3] = upper[a + 3] = boxMaximum[a];
    }
    lower[axis + 3] = middle;
    upper[axis] = middle;
    splitAxisIndex = axis;
    splitMiddle = middle;
    children.push_back(std::make_unique<KTRTreeDataNode>(lower, depth + 1, store, abortFlag));
    children.push_back(std::make_unique<KTRTreeDataNode>(upper, depth + 1, store, abortFlag));
}

void KTRTreeDataNode::splitNode() {
    if (!isLeaf()) return;
    createChildren();
    leaf.store(false, std::memory_order_release);  // only now may other threads route past this node
}

void KTRTreeDataNode::splitFullLeaf() {
    std::vector<char> block;
    if (scratchBlock >= 0) {
        block.resize(size_t(pointCount) * KTRPoint::SCRATCH_RECORD_LENGTH);
        std::lock_guard<std::mutex> disk(TreeBuilder::disk_mutex);
        store->readBlock(block.data(), scratchBlock, int(block.size()));
        store->releaseBlock(scratchBlock);
    }
    scratchBlock = -1;
    createChildren();
    // The old points go into the children before any other thread can see
    // them (the leaf flag is still set and this node's mutex held), so each
    // child's share is written as one run. A child can hold all 16383.
    std::vector<char> runs[2];
    KTRPoint q;
    for (size_t off = 0; off < block.size(); off += KTRPoint::SCRATCH_RECORD_LENGTH) {
        decodeInside(q, block.data() + off, boxMinimum, boxMaximum);
        const double v = splitAxisIndex == 0 ? q.x : splitAxisIndex == 1 ? q.y : q.z;
        const int side = v <= splitMiddle ? 0 : 1;
        const double* origin = children[size_t(side)]->boxMinimum;
        std::vector<char>& run = runs[side];
        run.resize(run.size() + KTRPoint::SCRATCH_RECORD_LENGTH);
        q.toByteArray(origin[0], origin[1], origin[2], run.data(), int(run.size()) - KTRPoint::SCRATCH_RECORD_LENGTH);
    }
    for (int side = 0; side < 2; ++side) {
        if (runs[side].empty()) continue;
        KTRTreeDataNode& child = *children[size_t(side)];
        {
            std::lock_guard<std::mutex> disk(TreeBuilder::disk_mutex);
            child.scratchBlock = store->getNextBlock();
        }
        // Points already counted as accepted that find no room make the
        // store fail: the build is then not finished, rather than short.
        if (child.scratchBlock >= 0 && store->writeBlock(runs[side].data(), child.scratchBlock, 0, int(runs[side].size())))
            child.pointCount = runs[side].size() / KTRPoint::SCRATCH_RECORD_LENGTH;
        else
            store->markFailed();
    }
    pointCount = 0;
    leaf.store(false, std::memory_order_release);
}

void KTRTreeDataNode::readOverflowPoints(std::vector<KTRPoint>& out) {
    if (scratchBlock < 0) return;
    std::vector<char> block(size_t(pointCount) * KTRPoint::SCRATCH_RECORD_LENGTH);
    store->readBlock(block.data(), scratchBlock, int(block.size()));
    out.reserve(out.size() + size_t(pointCount));
    KTRPoint q;
    for (size_t off = 0; off < block.size(); off += KTRPoint::SCRATCH_RECORD_LENGTH) {
        decodeInside(q, block.data() + off, boxMinimum, boxMaximum);
        out.push_back(q);
    }
    {
        std::lock_guard<std::mutex> disk(TreeBuilder::disk_mutex);
        store->releaseBlock(scratchBlock);
    }
    scratchBlock = -1;
}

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

void KTRTreeDataNode::compileChildren(double noiseRadius, double cell, double duplicateRadius,
                                      std::atomic<long long>* progress) {
    if (!reserveCompileJobs()) {
        for (auto& child : children) child->compile(noiseRadius, cell, duplicateRadius, progress);
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCondition;
    int remaining = 2;
    for (auto& child : children) {
        KTRTreeDataNode* c = child.get();
        TreeBuilder::processingPool.AddJob([=, &doneMutex, &doneCondition, &remaining] {
            c->compile(noiseRadius, cell, duplicateRadius, progress);
            compileJobs.fetch_sub(1);
            std::lock_guard<std::mutex> lock(doneMutex);
            --remaining;
            doneCondition.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(doneMutex);
    doneCondition.wait(lock, [&] { return remaining == 0; });
}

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

    // The uniform shuffle, with the draws made under the shared generator's
    // lock and the swaps outside it.
    const size_t n = candidates.size();
    if (n > 1) {
        std::vector<uint32_t> draws(n - 1);
        {
            std::lock_guard<std::mutex> lock(TreeBuilder::rng_mutex);
            for (size_t i = 0; i + 1 < n; ++i)
                draws[i] = uint32_t(std::uniform_int_distribution<size_t>(0, n - 1 - i)(TreeBuilder::rng));
        }
        for (size_t i = 0; i + 1 < n; ++i)
            if (draws[i] != 0) std::swap(candidates[i], candidates[i + draws[i]]);
    }

    const bool takesPoints = largestSide <= MAX_DIMENSION;
    for (KTRPoint& p : candidates) {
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
        if (children.size() > 0) record.flags |= KTRNodeRecord::CHILD_LOWER;
        if (children.size() > 1) record.flags |= KTRNodeRecord::CHILD_UPPER;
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
