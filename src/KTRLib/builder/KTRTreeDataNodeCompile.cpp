// Compiling and writing of KTRTreeDataNode: the levels of detail, bottom-up
// on TreeBuilder::processingPool, and the output of every node's points,
// the header and the node table.

#include "builder/KTRTreeDataNode.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>

#include "builder/KTRLeafFilter.h"
#include "builder/KTRNodeEncoder.h"
#include "builder/KTRShuffle.h"
#include "builder/KTRSparseGrid.h"
#include "core/EnginePools.h"
#include "format/KTRHeader.h"
#include "format/KTRNodeRecord.h"

namespace {

// Compile jobs queued or running on TreeBuilder::processingPool, over all
// compiles. No compile job ever waits for another, so the cap is not about
// starvation: it keeps the jobs to one per worker, each walking its own
// part of the tree depth-first, which bounds the unwritten lists in memory
// by the tree's depth times the pool size.
std::atomic<int> compileJobs{0};

bool reserveCompileJob() {
    int now = compileJobs.load();
    while (now < MAX_CORES && TreeBuilder::processingPool.accepting.load())
        if (compileJobs.compare_exchange_weak(now, now + 1)) return true;
    return false;
}
}  // namespace

// The working buffers of one share, kept from share to share: fresh lists
// of this size come from the kernel, and with every compile thread taking
// and returning them, the mapping changes they cost (page faults, heap
// growth, unmapping with its TLB flush on every core) held up the page
// faults of the output on the other threads.
struct KTRTreeDataNode::CompileScratch {
    explicit CompileScratch(Compiler& compiler) : compiler(compiler) {}
    Compiler& compiler;  // lends the level-of-detail lists
    std::vector<KTRPoint> candidates;  // a leaf child's points
    std::vector<KTRPoint> staying;     // what a child keeps, until written
    std::vector<int64_t> keys;
    std::vector<uint32_t> order, draws;
    std::vector<char> encoded;
};

// One compile of a subtree, shared by the jobs that run it.
//
// An inner node's share can be taken only once both its children are
// compiled. Each inner node gets a Join when its subtree starts, and each
// child reports to it when its own subtree is done, on whatever thread that
// happened; the thread that reports second takes the node's share at once
// and reports on up. So no thread ever blocks on a sibling: a job ends when
// its part is done and its worker takes the next job. A thread that queues
// child 0 as a job goes on into child 1 itself; without a free job slot it
// compiles child 0 first and then child 1, and the node's share follows the
// second: the order of a plain post-order walk, which a single thread keeps
// exactly.
//
// A Join's node is touched only by the thread that takes its share, after
// both reports (the acquire-release decrement orders the children's lists
// before it). Errors (out of memory) abort the build and are rethrown to
// the caller of run, which always returns only after the last job has let
// go of the tree.
class KTRTreeDataNode::Compiler {
public:
    Compiler(KTRTreeDataNode& top, double noiseRadius, double cell, double duplicateRadius,
             std::atomic<long long>* progress)
        : top(top), noiseRadius(noiseRadius), cell(cell), duplicateRadius(duplicateRadius), progress(progress) {}

    // A level-of-detail list for a node, empty, with room for a leaf's
    // points; and one that its parent is done with.
    std::vector<KTRPoint> lendList() {
        std::vector<KTRPoint> list;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!spareLists.empty()) {
                list.swap(spareLists.back());
                spareLists.pop_back();
            }
        }
        list.reserve(LEAF_CAPACITY);
        return list;
    }
    void returnList(std::vector<KTRPoint>& list) {
        list.clear();
        std::lock_guard<std::mutex> lock(mutex);
        spareLists.push_back(std::move(list));
    }

    // Compiles top's subtree; returns when no job of it is left.
    void run() {
        if (!queue(&top, nullptr)) subtree(&top, nullptr);
        std::unique_lock<std::mutex> lock(mutex);
        finishedCondition.wait(lock, [this] { return finished; });
        if (error) std::rethrow_exception(error);
    }

private:
    struct Join {
        Join(KTRTreeDataNode* node, Join* up) : node(node), up(up) {}
        std::atomic<int> pending{2};
        KTRTreeDataNode* node;
        Join* up;  // null for the top of the compile
    };

    // A subtree queued as a job. Should the pool drop the job unrun (it was
    // stopped meanwhile), the last copy going still reports the subtree,
    // as aborted, so that run returns.
    struct Queued {
        Queued(Compiler* compiler, KTRTreeDataNode* node, Join* up) : compiler(compiler), node(node), up(up) {}
        ~Queued() {
            if (claimed.exchange(true)) return;
            node->abort();
            compiler->report(up);
            compileJobs.fetch_sub(1);
        }
        Compiler* compiler;
        KTRTreeDataNode* node;
        Join* up;
        std::atomic<bool> claimed{false};
    };

    // Compiles node's subtree and reports it to up: here, or by whichever
    // thread finishes the subtree's last queued part.
    void subtree(KTRTreeDataNode* node, Join* up) noexcept {
        try {
            while (!node->isLeaf() && !node->isAborted()) {
                KTRTreeDataNode* first = node->children[0].get();
                KTRTreeDataNode* second = node->children[1].get();
                auto join = std::make_unique<Join>(node, up);
                // A leaf needs no compile (its parent reads and filters
                // it), so only two inner children are worth a job.
                if (first->isLeaf() || second->isLeaf() || !queue(first, join.get())) subtree(first, join.get());
                node = second;
                up = join.release();
            }
        } catch (...) {
            fail();  // node's subtree is given up with the build
        }
        report(up);
    }

    // Queues node's subtree as a job when a job slot is free and the pool
    // takes it; false: the caller compiles it.
    bool queue(KTRTreeDataNode* node, Join* up) noexcept {
        if (!reserveCompileJob()) return false;
        std::shared_ptr<Queued> job;
        try {
            job = std::make_shared<Queued>(this, node, up);
            TreeBuilder::processingPool.AddJob([job] {
                if (job->claimed.exchange(true)) return;
                job->compiler->subtree(job->node, job->up);
                compileJobs.fetch_sub(1);
            });
        } catch (...) {
        }
        // Queued: the pool holds a copy, or held one and ran it already.
        // Otherwise (the pool stopped accepting, or no memory) ours is the
        // only copy and the subtree ours to compile.
        if (job && (job.use_count() > 1 || job->claimed.exchange(true))) return true;
        compileJobs.fetch_sub(1);
        return false;
    }

    // One child of join's node is compiled: the second takes the share.
    void report(Join* join) noexcept {
        for (;;) {
            if (!join) {
                std::lock_guard<std::mutex> lock(mutex);
                finished = true;
                finishedCondition.notify_all();
                return;
            }
            if (join->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
            std::unique_ptr<Join> done(join);
            try {
                if (!done->node->isAborted()) {
                    std::unique_ptr<CompileScratch> scratch = lendScratch();
                    done->node->takeShares(*scratch, noiseRadius, cell, duplicateRadius, progress);
                    returnScratch(scratch);
                }
            } catch (...) {
                fail();
            }
            join = done->up;
        }
    }

    // At most one set a thread that takes shares at the same time.
    std::unique_ptr<CompileScratch> lendScratch() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!spareScratch.empty()) {
                std::unique_ptr<CompileScratch> scratch = std::move(spareScratch.back());
                spareScratch.pop_back();
                return scratch;
            }
        }
        return std::make_unique<CompileScratch>(*this);
    }
    void returnScratch(std::unique_ptr<CompileScratch>& scratch) {
        std::lock_guard<std::mutex> lock(mutex);
        spareScratch.push_back(std::move(scratch));
    }

    // Out of memory in a job: the build cannot finish.
    void fail() noexcept {
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) error = std::current_exception();
        top.abort();
    }

    KTRTreeDataNode& top;
    const double noiseRadius, cell, duplicateRadius;
    std::atomic<long long>* const progress;
    std::mutex mutex;  // guards what follows
    std::condition_variable finishedCondition;
    bool finished = false;
    std::exception_ptr error;
    std::vector<std::vector<KTRPoint>> spareLists;
    std::vector<std::unique_ptr<CompileScratch>> spareScratch;
};

// ---- compiling ---------------------------------------------------------------

void KTRTreeDataNode::compile(double noiseRadius, double cell, double duplicateRadius, std::atomic<long long>* progress) {
    if (root) filter = cell;  // before any job starts; jobs only read it
    if (isAborted() || !diskReady()) return;
    if (root) store->seekPosition(KTRHeader::HEADER_LENGTH + (long long)getTotalNodeCount() * NODE_HEADER_BYTE_LENGTH);
    if (!isLeaf()) {
        Compiler(*this, noiseRadius, cell, duplicateRadius, progress).run();
        if (isAborted()) return;
    }
    if (root) {
        if (isLeaf()) readOverflowPoints(points);  // a small build: as it came, unfiltered
        pointCount = points.size();
        flushMemoryList();
        progress->fetch_add((long long)pointCount);
    }
}

void KTRTreeDataNode::takeShares(CompileScratch& scratch, double noiseRadius, double cell, double duplicateRadius,
                                 std::atomic<long long>* progress) {
    releaseList();
    points = scratch.compiler.lendList();
    pointCount = 0;
    // One grid for both children: cells that straddle the split plane
    // still take one point, so the node keeps one point per cell.
    KTRSparseGrid grid(boxMaximum[0], boxMaximum[1], boxMaximum[2], boxMinimum[0], boxMinimum[1], boxMinimum[2],
                       spacing);
    for (auto& child : children)
        if (child->pointCount != 0) takeShare(*child, grid, scratch, noiseRadius, cell, duplicateRadius, progress);
}

void KTRTreeDataNode::takeShare(KTRTreeDataNode& child, KTRSparseGrid& grid, CompileScratch& scratch,
                                double noiseRadius, double cell, double duplicateRadius,
                                std::atomic<long long>* progress) {
    std::vector<KTRPoint>* from = &child.points;
    if (child.isLeaf()) {
        scratch.candidates.clear();
        child.readOverflowPoints(scratch.candidates);
        KTRLeafFilter::apply(scratch.candidates, cell, duplicateRadius, noiseRadius, child.boxMinimum,
                             child.boxMaximum);
        from = &scratch.candidates;
    }
    const std::vector<KTRPoint>& candidates = *from;
    std::vector<KTRPoint>& staying = scratch.staying;
    staying.clear();

    // Candidates are looked at in the order of a uniform shuffle. Only
    // their indices are shuffled: swapping the points themselves, spread
    // over most of a megabyte, cost a cache miss a swap. Their cells are
    // found first, in memory order; the shuffled walk then reads a key of
    // 8 bytes for the grid, and the keys, the grid's flags and the points
    // it copies are fetched ahead.
    const size_t n = candidates.size();
    std::vector<int64_t>& keys = scratch.keys;
    keys.resize(n);
    grid.cellKeys(candidates.data(), n, keys.data());
    std::vector<uint32_t>& order = scratch.order;
    KTRShuffle::permutation(TreeBuilder::rng, TreeBuilder::rng_mutex, n, order, scratch.draws);
    const bool takesPoints = largestSide <= MAX_DIMENSION;
    constexpr size_t AHEAD = 8;
    for (size_t i = 0; i < n; ++i) {
        if (i + 2 * AHEAD < n) __builtin_prefetch(&keys[order[i + 2 * AHEAD]]);
        if (i + AHEAD < n) {
            const uint32_t soon = order[i + AHEAD];
            __builtin_prefetch(&candidates[soon]);
            grid.prefetchCell(keys[soon]);
        }
        const uint32_t k = order[i];
        // A point that the grid gives this node but that would overflow its
        // 16-bit count stays with the child instead of being lost.
        if (takesPoints && pointCount < uint64_t(NODE_POINT_LIMIT) && grid.takeCell(keys[k])) {
            points.push_back(candidates[k]);
            ++pointCount;
        } else if (staying.size() < size_t(NODE_POINT_LIMIT)) {
            staying.push_back(candidates[k]);
        }
    }
    if (!child.isLeaf()) scratch.compiler.returnList(child.points);
    child.releaseList();
    child.writeList(staying, scratch.encoded);
    progress->fetch_add((long long)child.pointCount);
}

// ---- writing -----------------------------------------------------------------

void KTRTreeDataNode::releaseList() { std::vector<KTRPoint>().swap(points); }

void KTRTreeDataNode::flushMemoryList() {
    std::vector<char> buffer;
    writeList(points, buffer);
    releaseList();
}

void KTRTreeDataNode::writeList(std::vector<KTRPoint>& list, std::vector<char>& buffer) {
    pointCount = 0;
    dataLength = 0;
    if (list.empty()) return;
    buffer.clear();
    if (VERSION == 18) {
        pointCount = KTRNodeEncoder::encodeMorton(list, boxMinimum, filter, buffer);
        dataLength = buffer.size();
    } else {
        KTRNodeEncoder::encodeFixedPoint(list, boxMinimum, bytesPerCoordinate, PRECISION, buffer);
        pointCount = list.size();
    }
    // The append claims its range atomically, so jobs need no lock here.
    dataOffset = store->writeCompressedData(buffer.data(), int(buffer.size()));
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
