#pragma once
// Node of the out-of-core binary tree from which a KTR point file is built.
//
// While points arrive, each point is routed down to a leaf, and a leaf keeps
// its points in one scratch block of the build store (KTRDisk), not in
// memory; a full leaf (16383 points) splits at the midpoint of its longest
// side, unless halving no longer makes the box smaller: such a leaf takes
// points up to its block and then refuses them. After the last point,
// compile turns the tree into levels of detail bottom-up (each inner node
// takes a thinned random sample of its children's points, one per cell of
// its spacing) and writes every node's points as soon as its parent has
// taken its share; finalise then writes the header and the node table.
//
// Threads and locks:
// - addPoint and addPoints run on any number of host threads at once. The
//   leaf flag is atomic: a splitting thread creates both children, then
//   clears it (release); routing threads read it (acquire) without the
//   node mutex. addPoints holds one node mutex at a time while it inserts
//   the group of points that reached that node.
// - The node mutex guards a leaf's count, scratch block, record buffer and
//   split. A splitting thread inserts into the new children while still
//   holding it: locks go parent before child only.
// - TreeBuilder::disk_mutex guards the store's block map (claiming and
//   releasing blocks). A leaf's own block is read and written under the
//   leaf's mutex only: it is no one else's until it is released.
// - compile runs child subtrees as jobs on TreeBuilder::processingPool; a
//   node's list and counts are touched only by the job compiling its parent
//   (or, for its own children, by itself). TreeBuilder::rng is shared by
//   all compile jobs and guarded by TreeBuilder::rng_mutex (KTRShuffle).
// - finalise and writeNodeHeader run alone after compile.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "builder/KTRDisk.h"
#include "format/KTRPoint.h"

namespace TreeBuilder {
// The shuffle generator of every compile of the process (minimal standard,
// seeded with 1 at load); compile jobs draw from it under rng_mutex.
extern std::minstd_rand rng;
extern std::mutex rng_mutex;
// What one feeding thread keeps from batch to batch (thread-local).
struct FeedScratch;
}  // namespace TreeBuilder

class KTRSparseGrid;
class KTRRouteTable;

class alignas(64) KTRTreeDataNode {
public:
    static constexpr int POINTS_BUFFER_SIZE_2 = 278511;  // one scratch block: 16383 records of 17 bytes
    static constexpr int LEAF_CAPACITY = POINTS_BUFFER_SIZE_2 / KTRPoint::SCRATCH_RECORD_LENGTH;
    static constexpr int NODE_POINT_LIMIT = 32767;  // the node record's 16-bit count
    static constexpr double PRECISION = 10000.0;   // fixed-point scale of the file: 0.0001
    static constexpr int BUFFERED_RECORDS = 15;    // a leaf's records held back to be written together
    // Deepest level that splitting reaches (the root is level 0); a leaf
    // there stays a leaf. Readers refuse trees deeper than 256 levels.
    static constexpr int MAX_DEPTH = 128;
    // Halvings the root box may need, over all three axes, until every side
    // is at most 1 / PRECISION: enough for a cube of 2^38 × 0.0001 m (about
    // 27,000 km, the whole Earth), and with it a bound on the chain of
    // nodes that one lone point creates.
    static constexpr int MAX_ADDRESSING_DEPTH = 114;

    // Build-wide settings, set by the root constructor (one build at a time)
    // and read by every node of the build.
    static int VERSION;
    static double MAX_DIMENSION;
    static int NODE_HEADER_BYTE_LENGTH;
    // The cell size of the current compile, set by the root before any
    // compile job starts.
    static double filter;

    // Why a build over bounds (min x, y, z, max x, y, z) cannot be written
    // at the file's precision within a bounded depth: not finite, minimum
    // above maximum, coordinates so large that doubles no longer resolve
    // 0.0001, or a box that needs more than MAX_ADDRESSING_DEPTH halvings.
    // Empty when the bounds are fine.
    static std::string boundsProblem(const double bounds[6]);

    // Root: creates the build store. bounds = min x, y, z, max x, y, z.
    KTRTreeDataNode(const double bounds[6], const std::wstring& path, long long size, bool version18);
    // Child: box = min x, y, z, max x, y, z, taken unchanged.
    KTRTreeDataNode(const double box[6], int depth, std::shared_ptr<KTRDisk> store,
                    std::shared_ptr<std::atomic<bool>> abortFlag);
    virtual ~KTRTreeDataNode();
    KTRTreeDataNode(const KTRTreeDataNode&) = delete;
    KTRTreeDataNode& operator=(const KTRTreeDataNode&) = delete;

    // Inserts a point; true when it was stored.
    bool addPoint(KTRPoint& p);
    // Inserts batch[0, n) as addPoint would, one after the other, and
    // returns how many were stored; faster for many points at once.
    int addPoints(KTRPoint* batch, int n);
    bool contains(const KTRPoint& p) const;
    void splitNode();
    // Whether splitting still makes smaller boxes: the node lies above
    // MAX_DEPTH and the midpoint of its split axis falls strictly inside the
    // box (far from the origin, halving a box a few units of precision wide
    // yields the same box again).
    bool canSplit() const;
    // A node too large for the format splits before it takes a point (so
    // does each descendant), unless halving no longer makes boxes smaller.
    bool splitsBeforeTakingPoints() const;
    // Appends the leaf's scratch points to out and releases its block.
    void readOverflowPoints(std::vector<KTRPoint>& out);
    // True while the build store is open and has placed every byte.
    bool diskReady() const;
    // Raises the abort flag of the whole build: compile and finalise stop.
    void abort();
    bool isAborted() const;
    int getTotalNodeCount() const;
    long long getTotalPointCount() const;

    // Levels of detail (bottom-up) and the writing of every node's points.
    void compile(double noiseRadius, double cell, double duplicateRadius, std::atomic<long long>* progress);
    // Encodes the level-of-detail list, appends it to the output, frees it.
    void flushMemoryList();
    // Header and node table; nothing when the store is closed or the build
    // was aborted.
    void finalise(double quantum);
    // Appends the records of this subtree, pre-order, at the output position.
    void writeNodeHeader();

    // Read access for tests and the writer.
    bool isLeaf() const { return leaf.load(std::memory_order_acquire); }
    int getScratchBlock() const { return scratchBlock; }
    uint64_t getPointCount() const { return pointCount; }
    int64_t getDataOffset() const { return dataOffset; }
    uint64_t getDataLength() const { return dataLength; }
    int getRecordSize() const { return recordSize; }
    int getBytesPerCoordinate() const { return bytesPerCoordinate; }
    double getSpacing() const { return spacing; }
    double getLargestSide() const { return largestSide; }
    const double* getBoxMinimum() const { return boxMinimum; }
    const double* getBoxMaximum() const { return boxMaximum; }
    KTRTreeDataNode* getChild(int i) const;
    // The split axis rule shared by splitting and the node record: 0 x, 1 y, 2 z.
    int splitAxis() const;
    const std::shared_ptr<KTRDisk>& getStore() const { return store; }

private:
    friend class KTRRouteTable;  // copies split planes and children

    void computeSizes();
    bool insert(KTRPoint& p);  // addPoint for a point known to lie in the box
    // insert with the node mutex held in lock; releases it when the node
    // turned out to be split meanwhile.
    bool insertLocked(KTRPoint& p, std::unique_lock<std::mutex>& lock);
    // For each point batch[indices[i]] (batch[i] without indices), i below
    // n, the deepest node (this or below) that its walk down reaches now;
    // null for a point outside this node's box. The table, when given, is
    // one made of this node's tree.
    void route(const KTRPoint* batch, const int* indices, int n, KTRTreeDataNode** reached,
               const KTRRouteTable* table);
    KTRTreeDataNode* routeStep(const KTRPoint& p) const;  // the child p belongs to (inner node)
    bool addToChildren(KTRPoint& p);
    // addPoints once over the points batch[indices[0, n)] (batch[0, n)
    // without indices): the indices of points in groups whose node turned
    // out to be split go to rest, not in.
    int insertBatch(TreeBuilder::FeedScratch& s, KTRPoint* batch, const int* indices, int n, std::vector<int>& rest);
    // Inserts batch[indices[0, count)], in that order, into this node (its
    // mutex held in lock, released when the node turns out to be split):
    // indices of points refused go to refused, and once the node is split,
    // the indices of the group's remaining points go to rest. Returns the
    // points stored.
    int insertGroup(KTRPoint* batch, const int* indices, int count, std::unique_lock<std::mutex>& lock,
                    std::vector<int>& refused, std::vector<char>& run, std::vector<int>& rest);
    // A leaf with room for them takes the points as one run of records
    // (node mutex held); false when it cannot (no block, store closed).
    bool writeRun(const KTRPoint* batch, const int* indices, int length, std::vector<char>& run);
    bool addToLeaf(KTRPoint& p);  // node mutex held
    void splitFullLeaf();         // node mutex held
    void writeBufferedRecords();  // node mutex held, or collecting over
    void createChildren();        // children made, not yet visible to other threads
    class Compiler;        // runs the subtrees of one compile on the pool
    struct CompileScratch;  // the buffers a compile thread reuses from share to share
    // The inner node's levels of detail from its compiled children, each
    // child written when its share is taken.
    void takeShares(CompileScratch& scratch, double noiseRadius, double cell, double duplicateRadius,
                    std::atomic<long long>* progress);
    void takeShare(KTRTreeDataNode& child, KTRSparseGrid& grid, CompileScratch& scratch, double noiseRadius,
                   double cell, double duplicateRadius, std::atomic<long long>* progress);
    // Encodes list (reordered for version 18) as this node's points into
    // buffer and appends them to the output.
    void writeList(std::vector<KTRPoint>& list, std::vector<char>& buffer);
    void appendRecords(std::vector<unsigned char>& out) const;
    void releaseList();

    // What routing reads comes first, in the node's first cache line: a
    // point passes a dozen inner nodes on its way down, and each line the
    // way touches is a likely cache miss when points arrive in random order.
    std::atomic<bool> leaf{true};
    int splitAxisIndex = 0;  // set with the children, before the leaf flag is cleared
    double splitMiddle = 0.0;
    std::unique_ptr<KTRTreeDataNode> children[2];  // child 0 (lower half), child 1; none on a leaf
    // The rest of that line holds what no feeding thread writes. The node
    // mutex must not share it: with points in random order every feeding
    // thread reads the leaf flag of the leaves it reaches while others lock
    // and unlock them, and a lock word in the same line turned each of
    // those reads into a miss on a line another core had just written.
    int childCount = 2;
    int depth = 0;
    bool root = false;
    uint8_t bytesPerCoordinate = 4;
    uint8_t recordSize = 17;
    int64_t dataOffset = -1;
    // Then what a leaf's insertion touches, from the second line on.
    alignas(64) std::mutex nodeMutex;
    uint64_t pointCount = 0;
    int scratchBlock = -1;
    int bufferedRecords = 0;  // records in recordBuffer
    // A leaf's newest records, not yet in its block. Written to the block
    // a few at a time: one copy into the mapping costs a TLB and cache
    // miss (and, with the node mutex released right after it, a stall), so
    // with points in random order one copy per record cost more than all
    // else. The block is complete whenever it is read (split, compile).
    // Allocated with the leaf's block and freed with it: most nodes of a
    // sparse cloud never hold a point, and a node without the buffer takes
    // half the memory.
    std::unique_ptr<char[]> recordBuffer;
    std::shared_ptr<KTRDisk> store;
    std::shared_ptr<std::atomic<bool>> abortFlag;  // shared by every node of one build
    uint64_t dataLength = 0;
    double boxMaximum[3] = {0, 0, 0};
    double boxMinimum[3] = {0, 0, 0};
    double largestSide = 0.0;
    double spacing = 1.0;
    std::vector<KTRPoint> points;
};
