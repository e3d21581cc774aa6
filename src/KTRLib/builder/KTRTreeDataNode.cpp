#include "builder/KTRTreeDataNode.h"

#include "builder/KTRRouteTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/EnginePools.h"
#include "format/KTRNodeRecord.h"

int KTRTreeDataNode::VERSION = 17;
double KTRTreeDataNode::MAX_DIMENSION = 214748.0;
int KTRTreeDataNode::NODE_HEADER_BYTE_LENGTH = KTRNodeRecord::V17_LENGTH;
double KTRTreeDataNode::filter = 0.0001;

namespace {
// A point's coordinate on axis 0, 1 or 2, picked by index, not by branches:
// the split axis changes from level to level, and a mispredicted branch a
// level cost more than routing's loads.
inline double onAxis(const KTRPoint& p, int axis) {
    const double coordinates[3] = {p.x, p.y, p.z};
    return coordinates[axis];
}

// A scratch record keeps float offsets: a point on the box's far face can
// come back a rounding step outside the box, where no child would take it.
void decodeInside(KTRPoint& q, const char* record, const double* boxMin, const double* boxMax) {
    q.fromByteArray(boxMin[0], boxMin[1], boxMin[2], record, 0);
    q.x = std::min(std::max(q.x, boxMin[0]), boxMax[0]);
    q.y = std::min(std::max(q.y, boxMin[1]), boxMax[1]);
    q.z = std::min(std::max(q.z, boxMin[2]), boxMax[2]);
}

// The bytes of a whole scratch block on their way in or out: read back on a
// split or by compile, and the two children's runs of a split. Kept per
// thread and reused: a split is done while the leaf's mutex holds back
// every thread whose points go there, and a fresh buffer of this size
// costs a mapping, page faults and, on release, a TLB flush on every core.
// Three blocks (under a megabyte) per thread that ever splits or compiles.
struct TransferBuffers {
    std::vector<char> block;
    std::vector<char> runs[2];
};
TransferBuffers& transferBuffers() {
    thread_local TransferBuffers buffers;
    return buffers;
}

}  // namespace

std::string KTRTreeDataNode::boundsProblem(const double bounds[6]) {
    double padded[6];
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(bounds[a]) || !std::isfinite(bounds[a + 3])) return "Bounds refused: not finite numbers";
        if (bounds[a] > bounds[a + 3]) return "Bounds refused: a minimum lies above its maximum";
        padded[a] = bounds[a] - 0.01;
        padded[a + 3] = bounds[a + 3] + 0.01;
    }
    // Points are kept to 1 / PRECISION; beyond 2^39 a double's own step is
    // coarser than that, and the box can no longer be halved down to it.
    const double step = 1.0 / PRECISION;
    for (double v : padded) {
        const double size = std::fabs(v);
        if (std::nextafter(size, HUGE_VAL) - size > step) {
            char text[160];
            std::snprintf(text, sizeof text, "Bounds refused: coordinates as large as %g cannot be kept to %g", v, step);
            return text;
        }
    }
    int depth = 0;
    for (int a = 0; a < 3; ++a) {
        const double side = padded[a + 3] - padded[a];
        if (side > step) depth += int(std::ceil(std::log2(side / step)));
    }
    if (depth > MAX_ADDRESSING_DEPTH) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "Bounds refused: a box of %g x %g x %g needs %d levels to reach %g, more than %d",
                      padded[3] - padded[0], padded[4] - padded[1], padded[5] - padded[2], depth, step,
                      MAX_ADDRESSING_DEPTH);
        return text;
    }
    return std::string();
}

KTRTreeDataNode::KTRTreeDataNode(const double bounds[6], const std::wstring& path, long long size, bool version18)
    : root(true), abortFlag(std::make_shared<std::atomic<bool>>(false)) {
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
    : depth(depth), store(std::move(store)), abortFlag(std::move(abortFlag)) {
    for (int a = 0; a < 3; ++a) {
        boxMinimum[a] = box[a];
        boxMaximum[a] = box[a + 3];
    }
    computeSizes();
}

KTRTreeDataNode::~KTRTreeDataNode() = default;

// Four cache lines: a sparse cloud makes millions of nodes, and the mutex's
// line of its own must not cost a fifth.
static_assert(sizeof(KTRTreeDataNode) <= 256, "a tree node outgrew four cache lines");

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
    return (!isLeaf() && (i == 0 || i == 1)) ? children[i].get() : nullptr;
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
    const double v = onAxis(p, splitAxisIndex);
    if (v <= splitMiddle) return children[0]->insert(p) || (v >= splitMiddle && children[1]->insert(p));
    return children[1]->insert(p);
}

bool KTRTreeDataNode::addPoint(KTRPoint& p) { return contains(p) && insert(p); }

KTRTreeDataNode* KTRTreeDataNode::routeStep(const KTRPoint& p) const {
    return children[onAxis(p, splitAxisIndex) > splitMiddle].get();
}

// Walking one point down costs a cache miss a level, each depending on the
// last. So the points of a group walk down together, one level a round:
// their misses overlap. With a route table (routing from the root), the
// walk starts where the table's walk ended.
void KTRTreeDataNode::route(const KTRPoint* batch, const int* indices, int n, KTRTreeDataNode** reached,
                            const KTRRouteTable* table) {
    constexpr int GROUP = 16;
    if (table) table->descend(batch, indices, n, reached);
    for (int first = 0; first < n; first += GROUP) {
        const int end = std::min(n, first + GROUP);
        for (int i = first; i < end; ++i)
            if (!contains(batch[indices ? indices[i] : i]))
                reached[i] = nullptr;
            else if (!table)
                reached[i] = this;
        for (bool moving = true; moving;) {
            moving = false;
            for (int i = first; i < end; ++i) {
                if (!reached[i] || reached[i]->isLeaf()) continue;
                reached[i] = reached[i]->routeStep(batch[indices ? indices[i] : i]);
                __builtin_prefetch(reached[i]);
                moving = true;
            }
        }
    }
}

// What one feeding thread keeps between batches: the walk's result and the
// batch's points grouped by the node they reached. Reused, so a batch
// allocates nothing.
struct TreeBuilder::FeedScratch {
    std::vector<KTRTreeDataNode*> reached;
    std::vector<KTRTreeDataNode*> slotNode;  // open addressing: node -> group
    std::vector<int> slotGroup;
    std::vector<KTRTreeDataNode*> groupNode;
    std::vector<int> groupStart;  // groupStart[g] .. groupStart[g + 1] in order
    std::vector<int> order;       // point indices, grouped, input order within a group
    std::vector<int> later, refused;
    std::vector<char> run;            // one leaf's records on their way into its block
    std::vector<int> rounds[2];       // the rest of groups whose node split
    KTRRouteTable table;              // of the build this thread fed last
};

namespace {
using TreeBuilder::FeedScratch;

FeedScratch& feedScratch() {
    thread_local FeedScratch scratch;
    return scratch;
}

// Groups the points of reached by node, keeping input order within each
// group and the groups in the order of their first point (a stable
// counting sort through a small hash table). The table grows with the
// groups, not with the batch: a batch meets at most as many nodes as the
// tree has leaves, and a table that fits the core's first cache is what
// makes the pass cheap.
void groupByNode(FeedScratch& s, int n) {
    int bits = 10;
    auto slotOf = [&bits](const KTRTreeDataNode* node) {
        return size_t((reinterpret_cast<uintptr_t>(node) >> 6) * 0x9E3779B97F4A7C15ull >> (64 - bits));
    };
    auto place = [&](const KTRTreeDataNode* node) {
        const size_t mask = (size_t(1) << bits) - 1;
        size_t slot = slotOf(node);
        while (s.slotNode[slot] && s.slotNode[slot] != node) slot = (slot + 1) & mask;
        return slot;
    };
    s.slotNode.assign(size_t(1) << bits, nullptr);
    s.slotGroup.resize(size_t(1) << bits);
    s.groupNode.clear();
    s.groupStart.clear();
    s.order.resize(size_t(n));
    std::vector<int>& pointGroup = s.later;  // borrowed until the fill below
    pointGroup.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        KTRTreeDataNode* node = s.reached[size_t(i)];
        if (!node) {
            pointGroup[size_t(i)] = -1;
            continue;
        }
        size_t slot = place(node);
        if (!s.slotNode[slot]) {
            if (2 * (s.groupNode.size() + 1) > (size_t(1) << bits)) {  // at most half full
                ++bits;
                s.slotNode.assign(size_t(1) << bits, nullptr);
                s.slotGroup.resize(size_t(1) << bits);
                for (size_t g = 0; g < s.groupNode.size(); ++g) {
                    const size_t at = place(s.groupNode[g]);
                    s.slotNode[at] = s.groupNode[g];
                    s.slotGroup[at] = int(g);
                }
                slot = place(node);
            }
            s.slotNode[slot] = node;
            s.slotGroup[slot] = int(s.groupNode.size());
            s.groupNode.push_back(node);
            s.groupStart.push_back(0);
        }
        const int g = s.slotGroup[slot];
        pointGroup[size_t(i)] = g;
        ++s.groupStart[size_t(g)];
    }
    int at = 0;
    for (int& start : s.groupStart) {
        const int count = start;
        start = at;
        at += count;
    }
    s.groupStart.push_back(at);
    std::vector<int>& next = s.refused;  // borrowed: cleared before the groups go in
    next.assign(s.groupStart.begin(), s.groupStart.end() - 1);
    for (int i = 0; i < n; ++i)
        if (pointGroup[size_t(i)] >= 0) s.order[size_t(next[size_t(pointGroup[size_t(i)])]++)] = i;
    pointGroup.clear();
}
}  // namespace

// The points of a batch walk down first, then are grouped by the node each
// reached, and each node's group goes in under one lock: with points in
// random order, taking a leaf's lock and touching its lines once per
// group instead of once per point is most of what feeding from several
// threads costs. A node, once split, stays split, so insertion from the
// reached node is insertion from the root; only a point refused there (on
// a split plane, child 0 full and too small to split) is offered again
// from the root, which also tries child 1. The rest of a group whose node
// split on the way walks and is grouped again after the batch, as a batch
// of its own: while the tree is small, whole batches fall into one leaf.
//
// A node that another thread holds (a split takes a while) is not waited
// for at once: its group goes in after the others. With one feeding thread
// no node is ever held by another, and each leaf gets its points exactly in
// input order, whatever the grouping: the tree and every leaf's records
// are those that inserting the points one by one gives.
int KTRTreeDataNode::addPoints(KTRPoint* batch, int n) {
    FeedScratch& s = feedScratch();
    // The rest of round r's split groups (indices into batch) goes into
    // rounds[r % 2], which round r + 1 reads while it fills the other.
    int stored = insertBatch(s, batch, nullptr, n, s.rounds[0]);
    for (int round = 1; !s.rounds[(round - 1) % 2].empty(); ++round) {
        std::vector<int>& rest = s.rounds[round % 2];
        const std::vector<int>& points = s.rounds[(round - 1) % 2];
        rest.clear();
        stored += insertBatch(s, batch, points.data(), int(points.size()), rest);
    }
    s.rounds[0].clear();
    s.rounds[1].clear();
    return stored;
}

int KTRTreeDataNode::insertBatch(TreeBuilder::FeedScratch& s, KTRPoint* batch, const int* indices, int n,
                                 std::vector<int>& rest) {
    rest.clear();
    s.reached.resize(size_t(n));
    const KTRRouteTable* table = nullptr;
    if (root) {
        if (s.table.stale(*this, n)) s.table.rebuild(*this);
        table = &s.table;
    }
    route(batch, indices, n, s.reached.data(), table);
    groupByNode(s, n);
    if (indices)
        for (int& i : s.order) i = indices[i];
    s.later.clear();
    s.refused.clear();
    int stored = 0;
    const int groups = int(s.groupNode.size());
    auto insert = [&](int g, std::unique_lock<std::mutex>& lock) {
        KTRTreeDataNode* node = s.groupNode[size_t(g)];
        const size_t refusedBefore = s.refused.size();
        stored += node->insertGroup(batch, s.order.data() + s.groupStart[size_t(g)],
                                    s.groupStart[size_t(g) + 1] - s.groupStart[size_t(g)], lock, s.refused, s.run, rest);
        if (node == this) s.refused.resize(refusedBefore);  // refused from the root: nowhere else to go
    };
    for (int g = 0; g < groups; ++g) {
        std::unique_lock<std::mutex> lock(s.groupNode[size_t(g)]->nodeMutex, std::try_to_lock);
        if (lock.owns_lock())
            insert(g, lock);
        else
            s.later.push_back(g);
    }
    for (int g : s.later) {
        std::unique_lock<std::mutex> lock(s.groupNode[size_t(g)]->nodeMutex);
        insert(g, lock);
    }
    // Refused below the root: offered again from the root (no lock is held).
    for (int i : s.refused) stored += this->insert(batch[i]);
    return stored;
}

// Groups this short go through the record buffer; longer ones are written
// to the block as one run.
constexpr int MIN_RUN = 8;

int KTRTreeDataNode::insertGroup(KTRPoint* batch, const int* indices, int count, std::unique_lock<std::mutex>& lock,
                                 std::vector<int>& refused, std::vector<char>& run, std::vector<int>& rest) {
    int stored = 0;
    for (int k = 0; k < count;) {
        if (!isLeaf()) {  // split meanwhile, here or by another thread
            if (lock.owns_lock()) lock.unlock();
            rest.insert(rest.end(), indices + k, indices + count);
            break;
        }
        const int room = LEAF_CAPACITY - int(pointCount);
        const int length = std::min(room, count - k);
        if (length >= MIN_RUN && !splitsBeforeTakingPoints() && writeRun(batch, indices + k, length, run)) {
            stored += length;
            k += length;
            continue;
        }
        if (addToLeaf(batch[indices[k]]))
            ++stored;
        else
            refused.push_back(indices[k]);
        ++k;
    }
    return stored;
}

bool KTRTreeDataNode::writeRun(const KTRPoint* batch, const int* indices, int length, std::vector<char>& run) {
    constexpr int RECORD = KTRPoint::SCRATCH_RECORD_LENGTH;
    if (!diskReady()) return false;
    if (scratchBlock < 0) {
        std::lock_guard<std::mutex> disk(TreeBuilder::disk_mutex);
        scratchBlock = store->getNextBlock();
    }
    if (scratchBlock < 0) return false;
    writeBufferedRecords();  // the buffered records come first
    run.resize(size_t(length) * RECORD);
    for (int k = 0; k < length; ++k)
        batch[indices[k]].toByteArray(boxMinimum[0], boxMinimum[1], boxMinimum[2], run.data(), k * RECORD);
    if (!store->writeBlock(run.data(), scratchBlock, int(pointCount) * RECORD, length * RECORD)) store->markFailed();
    pointCount += uint64_t(length);
    return true;
}

bool KTRTreeDataNode::insert(KTRPoint& p) {
    if (!isLeaf()) return addToChildren(p);
    std::unique_lock<std::mutex> lock(nodeMutex);
    return insertLocked(p, lock);
}

bool KTRTreeDataNode::insertLocked(KTRPoint& p, std::unique_lock<std::mutex>& lock) {
    if (!isLeaf()) {  // split meanwhile
        lock.unlock();
        return addToChildren(p);
    }
    return addToLeaf(p);
}

bool KTRTreeDataNode::addToLeaf(KTRPoint& p) {
    if (!diskReady()) return false;
    // Otherwise a node too large for the format still takes the point.
    if (splitsBeforeTakingPoints()) {
        splitNode();
        return addToChildren(p);
    }
    if (pointCount >= uint64_t(LEAF_CAPACITY)) {
        // A full leaf this small, or one that cannot be halved, takes no more.
        if (largestSide <= double(0.0001f) || !canSplit()) return false;
        splitFullLeaf();
        return addToChildren(p);
    }
    if (scratchBlock < 0) {
        std::lock_guard<std::mutex> disk(TreeBuilder::disk_mutex);
        scratchBlock = store->getNextBlock();
    }
    if (scratchBlock < 0) return false;  // the scratch file cannot grow: the point is refused, not lost silently
    if (!recordBuffer) recordBuffer.reset(new char[BUFFERED_RECORDS * KTRPoint::SCRATCH_RECORD_LENGTH]);
    p.toByteArray(boxMinimum[0], boxMinimum[1], boxMinimum[2], recordBuffer.get(),
                  bufferedRecords * KTRPoint::SCRATCH_RECORD_LENGTH);
    ++bufferedRecords;
    ++pointCount;
    if (bufferedRecords == BUFFERED_RECORDS) writeBufferedRecords();
    return true;
}

void KTRTreeDataNode::writeBufferedRecords() {
    if (bufferedRecords == 0) return;
    const int offset = int(pointCount - uint64_t(bufferedRecords)) * KTRPoint::SCRATCH_RECORD_LENGTH;
    // The block was claimed, and the scratch file grown over it, before its
    // first record was buffered, so this cannot fail while the store is
    // open; should it fail, points already counted as accepted are lost and
    // the build must not finish.
    if (!store->writeBlock(recordBuffer.get(), scratchBlock, offset, bufferedRecords * KTRPoint::SCRATCH_RECORD_LENGTH))
        store->markFailed();
    bufferedRecords = 0;
}

bool KTRTreeDataNode::splitsBeforeTakingPoints() const { return largestSide >= MAX_DIMENSION && canSplit(); }

bool KTRTreeDataNode::canSplit() const {
    if (depth >= MAX_DEPTH) return false;
    const int axis = splitAxis();
    const double middle = (boxMinimum[axis] + boxMaximum[axis]) * 0.5;
    return boxMinimum[axis] < middle && middle < boxMaximum[axis];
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
    children[0] = std::make_unique<KTRTreeDataNode>(lower, depth + 1, store, abortFlag);
    children[1] = std::make_unique<KTRTreeDataNode>(upper, depth + 1, store, abortFlag);
}

void KTRTreeDataNode::splitNode() {
    if (!isLeaf()) return;
    createChildren();
    leaf.store(false, std::memory_order_release);  // only now may other threads route past this node
}

void KTRTreeDataNode::splitFullLeaf() {
    constexpr int RECORD = KTRPoint::SCRATCH_RECORD_LENGTH;
    writeBufferedRecords();
    recordBuffer.reset();
    TransferBuffers& buffers = transferBuffers();
    const size_t bytes = scratchBlock >= 0 ? size_t(pointCount) * RECORD : 0;
    buffers.block.resize(bytes);
    if (scratchBlock >= 0) {
        // The block is this leaf's until it is released, so reading it
        // needs only the leaf's mutex; the release takes the map's.
        if (!store->readBlock(buffers.block.data(), scratchBlock, int(bytes))) store->markFailed();
        std::lock_guard<std::mutex> disk(TreeBuilder::disk_mutex);
        store->releaseBlock(scratchBlock);
    }
    scratchBlock = -1;
    createChildren();
    // The old points go into the children before any other thread can see
    // them (the leaf flag is still set and this node's mutex held), so each
    // child's share is written as one run. A child can hold all 16383.
    size_t used[2] = {0, 0};
    for (auto& run : buffers.runs) run.resize(bytes);
    KTRPoint q;
    for (size_t off = 0; off < bytes; off += RECORD) {
        decodeInside(q, buffers.block.data() + off, boxMinimum, boxMaximum);
        const double v = onAxis(q, splitAxisIndex);
        const int side = v <= splitMiddle ? 0 : 1;
        const double* origin = children[side]->boxMinimum;
        q.toByteArray(origin[0], origin[1], origin[2], buffers.runs[side].data(), int(used[side]));
        used[side] += RECORD;
    }
    for (int side = 0; side < 2; ++side) {
        if (used[side] == 0) continue;
        KTRTreeDataNode& child = *children[side];
        {
            std::lock_guard<std::mutex> disk(TreeBuilder::disk_mutex);
            child.scratchBlock = store->getNextBlock();
        }
        // Points already counted as accepted that find no room make the
        // store fail: the build is then not finished, rather than short.
        if (child.scratchBlock >= 0 && store->writeBlock(buffers.runs[side].data(), child.scratchBlock, 0, int(used[side])))
            child.pointCount = used[side] / RECORD;
        else
            store->markFailed();
    }
    pointCount = 0;
    leaf.store(false, std::memory_order_release);
}

void KTRTreeDataNode::readOverflowPoints(std::vector<KTRPoint>& out) {
    if (scratchBlock < 0) return;
    writeBufferedRecords();
    recordBuffer.reset();
    std::vector<char>& block = transferBuffers().block;
    block.resize(size_t(pointCount) * KTRPoint::SCRATCH_RECORD_LENGTH);
    if (store->readBlock(block.data(), scratchBlock, int(block.size()))) {
        // Each point made and decoded in place, in one pass: index -1,
        // sort key 0.
        out.reserve(out.size() + size_t(pointCount));
        for (size_t off = 0; off < block.size(); off += KTRPoint::SCRATCH_RECORD_LENGTH) {
            out.emplace_back();
            decodeInside(out.back(), block.data() + off, boxMinimum, boxMaximum);
        }
    } else {
        store->markFailed();  // accepted points are lost: the build must not look finished
    }
    {
        std::lock_guard<std::mutex> disk(TreeBuilder::disk_mutex);
        store->releaseBlock(scratchBlock);
    }
    scratchBlock = -1;
}
