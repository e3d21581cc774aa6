#pragma once
// The node of a point file (versions 17 and 18, local or streamed).
//
// The tree is built from the node table in pre-order: a node's record, the
// whole subtree of its lower child, then that of its upper child, so the
// counter handed down gives every node the index of its own record. Child
// boxes are not stored; each is its parent's box halved on the split axis.
// KTR checks the whole table (see NodeTableCheck) before any node is built;
// the depth and index bounds below only keep a table that slipped past
// that check from driving construction deeper or past the table.
//
// Threads: built on the loader's thread under the exclusive engine lock,
// then shared. nodeMutex is held by a load job for its whole run, by unload
// and while selection colours are reset; lock order is nodeMutex before the
// batch mutex.

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <utility>
#include <vector>

#include "tree/KTRInterface.h"

class JobGroup;
class KTRHeader;
class KTRNodeParser;
struct KTRNodeRecord;
class PointCloudFile;
class VoxelGathering;

class KTRNode : public KTRInterface {
public:
    // Deepest level a tree may have (the root is level 0). Halving boxes in
    // double precision makes deeper levels meaningless long before this.
    static constexpr int MAX_DEPTH = 256;

    KTRNode();
    KTRNode(const KTRNode& other);
    // Builds this node from its record and, recursively, its subtree. The
    // counter holds the next node index and is advanced once per node.
    KTRNode(std::shared_ptr<PointCloudFile> file, const double box[6], long long* nextIndex, KTRHeader* header);
    ~KTRNode() override;

    void populateNodeTreeList(std::vector<KTRInterface*>* list) override;
    void writeNodeStructure() override;
    void refreshRecord() override;
    // Caller holds nodeMutex and the file's content (holdContent): rereads
    // a read-only opening's record from the file, and lets go of vertices
    // decoded under the old one when it changed (the host is told later, by
    // tellUnloadedLocked, with no range lock held).
    void refreshRecordLocked();
    // Caller holds nodeMutex: holds a read-only opening's record and data
    // off every other opening's writes, in this program or another, for as
    // long as the returned handle lives (null for any other file) and brings
    // the record up to date under it, so that the count, the record and the
    // data read next are one state of the file. Every read of a read-only
    // opening's points begins with it, before the count is taken.
    std::shared_ptr<void> holdCurrentRecord();
    void readNodeStructure() override;
    std::vector<std::unique_ptr<KTRInterface>>* getChildren() override;

    bool isVisible(int window) override;
    bool isVisibleAnyWindows() override;
    void clearWindowVisibility() override;
    bool isRoot() override;
    void getNodeCenter(double* out3) override;
    void getTotalPointCount(long long* total) override;
    int getSelections(char* out) override;
    // Writes the flags and the count, and notes the count as shown.
    void getTreeStructure(char* out, int& position) override;
    double getRadius() override;
    ThreadPool* getProcessingThreadPool() override;
    ThreadPool* getDiskThreadPool() override;

    // Reads the node's stored point bytes (getDiskSize bytes at the data
    // offset) through the file; false when they are not all there.
    bool readStoredPointData(std::vector<unsigned char>& out);
    // Decodes the node's stored points into point count x 20-byte point
    // vertices at out (positions relative to the box minimum, selected byte
    // 0, the two unused bytes untouched). Reads through the file, never
    // from the batch. False, with out in an unspecified state, when the
    // read fails or the data does not hold the points the record promises.
    // limit (when not negative) stops after the first limit points.
    bool decodePointVertices(unsigned char* out, int limit = -1);

    // ---- Picking (KTRNodePicking.cpp). Each node's vertices are read under
    // its batch mutex, as many as the batch holds (an edit may change the
    // point count before the batch is refilled), so a load or unload on a
    // disk-pool or camera thread never frees them mid-search.
    bool findClosestPoint(ClipBox& clipBox, const glm::dmat4& M, const glm::dvec4& tc, const glm::dvec4& t,
                          double* best, char* attributes) override;
    void findClosestScreenPoint(int unused1, int unused2, PolygonSelection& polygon, glm::dmat4& M,
                                std::vector<KTRPoint>& out, int tag) override;
    void getWindowPoints(int window, double* xyz, char* attributes, long long start, long long max,
                         long long* written, long long* seen) override;
    void getWindowPointCount(int window, int* count) override;

    // ---- Level of detail and loading (KTRNodeVisibility.cpp, KTRNodeLoading.cpp)
    bool isNodeInFrustum(double* planes) override;
    void checkVisibility(int window, double* planes, glm::dvec4& eye, int viewSize, double detail, float fov,
                         ClipBox& clipBox, bool skipLod, bool ignoreClip) override;
    void unregisterWindow(int window) override;
    void unload(bool recursive) override;
    // Caller holds nodeMutex (the selection bits are read) and not the batch
    // mutex (taken here while batch data is copied or out, when it is the
    // batch's own buffer, is refilled). Out stays untouched when the node's
    // points cannot be read.
    void loadPointDataToGPUFormat(unsigned char* out, int unused, int* unusedCount) override;
    // Queues a load when visible in window without data (a point-less node
    // is loaded at once, on the calling thread: there is nothing to read),
    // then pushes the children in whose subtree the last walk for window
    // found something to load (all of them before any walk; see loadsBelow).
    void cache(int window, std::queue<KTRInterface*>* queue) override;

    std::mutex nodeMutex;

    // ---- The count last shown to any host thread (getTreeStructure,
    // getNodePointCount): the bound on getNodePoints and getNodeSelections
    // for a host thread that has read no count of the node itself (each
    // thread's own reads bound it: KTR::fitsCountShown), since a restore or
    // undo, here or in another opening, may have grown the node since. Kept
    // per opening (each has its own nodes). -1 until one is shown: the
    // node's own count then bounds the writes.
    void noteCountShown(int count) { countShown.store(count); }
    // Whether count points fit buffers sized from the count last shown.
    bool fitsCountShown(int count) const {
        const int shown = countShown.load();
        return shown < 0 || count <= shown;
    }

    // Key of this node's load job for a window on the disk pool: the Cantor
    // pairing of (loadId, window), never 0, so the pool keeps one waiting
    // job per node and window and unregisterWindow can drop it.
    uint64_t loadJobKey(int window) const;
    // The disk-pool group of every load job of the nodes that read from
    // file: one per open cloud, since a cloud's nodes share its file. Closing
    // a cloud drops and waits for its group only (ThreadPool::ClearGroup,
    // WaitGroup); 0, no group, for no file.
    static uint64_t loadGroup(const PointCloudFile* file) {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(file));
    }
    // Non-zero, distinct for every node of every open cloud: a process-wide
    // counter, since node indices repeat across clouds and pointers would
    // overflow the pairing.
    const uint64_t loadId = nextLoadId();
    // Batch 0, the one batch of a point node, made when it is first needed
    // (most nodes of a large tree are never loaded, and a batch is the
    // largest part of a node). Never moved once made (map entries stay
    // where they are).
    GPUBatch& getGPUBatch(int window) override;
    // The batch when it exists, else null; lock-free.
    GPUBatch* existingBatch() const { return pointBatch.load(std::memory_order_acquire); }
    // Whether batch 0 holds data (also 0 bytes); lock-free.
    bool holdsData() const {
        const GPUBatch* batch = existingBatch();
        return batch != nullptr && batch->holdsData();
    }

private:
    static uint64_t nextLoadId();
    // Published once, under batchCreation, after the map entry is made;
    // read lock-free by the walk, the loads and the renderer.
    std::atomic<GPUBatch*> pointBatch{nullptr};
    // Guards every point node's batch map while an entry is made. The map
    // is otherwise only read: its one entry never moves, and it is walked
    // (getVBODeleteData) only when no job of the cloud runs.
    static std::mutex batchCreation;
    // The disk-pool job: decode into a new buffer and publish it.
    void runLoadJob();
    // Caller holds nodeMutex. Marks selected points (byte 17) in count vertices.
    void markSelectedVertices(unsigned char* out, int count);
    static bool isWindow(int window) { return window >= 0 && window < 8; }
    static uint8_t windowBit(int window) { return static_cast<uint8_t>(1u << window); }

    // What checkVisibility works out once for a whole walk.
    struct VisibilityPass;
    // One node of a walk table: what the walk needs of a node, kept together.
    struct WalkEntry {
        double centre[3];  // (min + max) x 0.5 per axis
        float radius;
        float spacing;  // the size test's point spacing: the mean box side / 75
        uint32_t end;   // one past the last entry of the node's subtree
        KTRNode* node;
    };
    // This node's subtree in pre-order, built by the first walk from this
    // node (the camera job walks from roots only) and immutable afterwards:
    // the shape and the boxes of a tree never change once it is built. A
    // walk then reads one array front to back instead of chasing a node, its
    // child vector and its batch through separate allocations, and skips a
    // culled subtree by jumping to its end.
    const WalkEntry* walkEntries();
    void appendWalkEntries(std::vector<WalkEntry>& table);
    // The walk from table[index]; returns whether that node or one below it
    // is visible in the pass's window without data.
    static bool walk(const VisibilityPass& pass, const WalkEntry* table, uint32_t index, bool skipLod);
    // Made once, by the first walk, under walkTableCreation (a node keeps
    // no once-flag of its own: every node of a tree pays for this member);
    // its first entry's end is its length. Freed with the node.
    std::atomic<WalkEntry*> walkTable{nullptr};
    static std::mutex walkTableCreation;

public:
    // ---- end of level of detail and loading

    // ---- Collision tests (KTRNodeCollision.cpp). The walks run on the
    // calling thread; point tests run as key-0 jobs on the processing pool,
    // each job taking one node mutex at a time, and the root waits for the
    // pool before it returns.
    bool doCollisionTest(std::unique_ptr<KTRInterface>& other, glm::dmat4& own, glm::dmat4& otherMatrix, int& maxHits,
                         std::vector<double>& hits) override;
    void doMeshCollisionTest(ClipBox& prism, glm::dmat4& matrix, int& maxHits, std::vector<double>& hits,
                             bool& wait) override;
    bool intersects(std::unique_ptr<KTRInterface>& other, glm::dmat4& own, glm::dmat4& otherMatrix) override;
    void pointsIntersect(std::unique_ptr<KTRInterface>& other, glm::dmat4& own, glm::dmat4& otherMatrix, int& maxHits,
                         std::vector<double>& hits) override;
    // Copies the node's point vertices into out (resized to point count x
    // 20 bytes) with the count read under nodeMutex, taken only here: from
    // the batch when the node is loaded, else decoded from the file. False
    // when the points cannot be read.
    bool readPointVertices(std::vector<unsigned char>& out);
    // ---- end of collision tests

    // ---- Voxel gathering (KTRNodeVoxels.cpp)
    // Fans out over the processing pool, one job per node; each job reads
    // its node's stored bytes and point count under nodeMutex and decodes
    // them after letting it go. Deleted points are left out.
    void getVoxelData(VoxelMap* voxels, double voxelSize, double scale, long long nx, long long ny, long long nz,
                      double originX, double originY, double originZ, std::atomic<int>* progress) override;

private:
    // Queues a job per child, then adds this node's points.
    void gatherVoxels(VoxelGathering& gathering);

public:
    // ---- end of voxel gathering

    // ---- Selection and stored point data (KTRNodeSelection.cpp,
    // KTRNodeStoredData.cpp). Selection bits change, and vertices are
    // decoded for a selection, only with nodeMutex held, because a load job
    // may rebuild this node's vertices from the bits at any time. Writers of
    // the bits are the jobs of one selection or editing call at a time (the
    // engine serialises those calls), one job per node; so a call that only
    // reads bits (counting, paging) needs no node mutex.
    void selectAllPoints() override;
    void selectPointsBySphere(glm::dvec3& centre, double& radius, bool& deselect, ClipBox& clipBox, Match& match,
                              Classifications& classes, PointEditor& editor) override;
    void selectPointsBySphere2(glm::dvec3& centre, double& radius, ClipBox& clipBox,
                               std::vector<double>& out) override;
    void selectPointsByCube(std::vector<glm::dvec3>& planes, bool& deselect, bool& outside, ClipBox& clipBox,
                            Match& match, Classifications& classes, PointEditor& editor) override;
    void selectPointsByPolygon(PolygonSelection& polygon, bool& deselect, bool& outside, ClipBox& clipBox,
                               Match& match, Classifications& classes, PointEditor& editor) override;
    void clearSelectedPoints() override;
    void invertSelectedPoints() override;
    void getSelectedPointsCount(long long* total) override;
    void getSelectedPoints(double* xyz, char* attributes, long long start, long long max, long long* written,
                           long long* passed, unsigned char* vertexBuffer) override;
    void resetSelectionColours() override;
    void savePointData(std::vector<unsigned char>& data) override;
    bool loadPointData(std::vector<unsigned char>& data) override;
    // ---- Undo history (KTRNodeHistory.cpp). Records this node once into
    // the group being recorded; false when a type-2 group has no budget
    // left (nothing is recorded then).
    bool historySnapshot() override;
    // historySnapshot for the edits that change the node even when it is
    // refused (delete, restore, class values): the group then learns that
    // it cannot undo this node, so that it is not kept as a step.
    void historySnapshotOrMarkUnrecorded();
    // The snapshot this node recorded was dropped (its call's change was put
    // back): a later edit of the same recording records it again. Host
    // thread, between edits.
    void forgetHistorySnapshot() { historyRecorded = false; }
    // Sets the group every node records into and re-arms the snapshot of
    // this subtree; with dropPointIds each node lets go of its point ids
    // (see recordIds). Host thread, between edits.
    void setHistoryGroup(HistoryGroup* group, bool dropPointIds) override;
    // The undo job's restores, each under nodeMutex: selection bits (then
    // the vertices are refreshed); the deleted points (untouched when they
    // are the recorded ones already); stored bytes recorded with count
    // points. The last two rewrite the node record and unload the node, and
    // return false when the node's change could not be written (the node is
    // then left as it was); a node already in its recorded state is not
    // written and answers true.
    //
    // Every restore puts back the recorded set of points, whatever moved
    // since, and the selection stays on the points it was on: a point that
    // comes back is not selected, a point that goes loses its mark. deleted
    // holds one bit per point, set for a deleted one: by record for version
    // 18, by point id (see recordIds) for version 17. A version-17 block's
    // records are the points ids names (empty: ids 0 to count - 1).
    void restoreSelection(std::vector<bool> bits);
    bool restoreDeletion(int count, const std::vector<bool>& deleted);
    bool restoreStoredPoints(std::vector<unsigned char>& block, int count,
                             const std::vector<uint16_t>& ids = std::vector<uint16_t>());
    // Version 17, for a record of this node: one bit per point id, set for
    // a deleted point (the deleted bits of a deletion step).
    std::vector<bool> deletedPointIds();
    // Version 17: the ids of the live points in record order; empty while
    // no record has moved (then they are 0 to count - 1).
    std::vector<uint16_t> livePointIds();
    // Version 17: how many point ids this node keeps in memory (see
    // recordIds), 2 bytes each; 0 while its records are named by position.
    size_t pointIdCount();
    // Before an edit call's first change, on the thread that runs the call:
    // tells each file the data of the nodes the call may change, so that a
    // journal of the call proves every one of them (PointCloudFile::
    // beginEdit). The tree's own form declares each node of the subtree for
    // which may answers true; the nodes' selections and counts are the
    // call's (processing_mutex).
    // A node's data is declared whole, or, where the call knows it changes
    // only part of it, the part bytes answers (an offset into the data and
    // a length, 0 for none), asked under the node's nodeMutex.
    using DataPart = std::function<std::pair<uint64_t, uint64_t>(KTRNode&)>;
    static void declareEditScope(const std::vector<KTRNode*>& nodes, const DataPart& bytes = {});
    void declareTreeScope(const std::function<bool(KTRNode&)>& may, const DataPart& bytes = {});
    // Caller holds nodeMutex. Version 17: the first record a deletion of the
    // selected points moves, and so the first of its data it may change
    // (the kept records go to the front, the deleted ones behind them, each
    // in order); the point count when none moves (no point is selected, or
    // every one from the first selected one on is).
    int firstMovedByDeletionLocked() const;
    // Caller holds nodeMutex: the first selected point, or the point count.
    int firstSelectedLocked() const;
    // Ends the edit call that wrote this node: its file's journal goes, or,
    // when the call stopped part way, what it wrote is put back (false).
    // Once per call, after its last write (waitIfRoot does so for the tree's
    // own edits).
    bool finishEdit();
    // Paints live point i through codec (over rawPointData, loaded by the
    // caller); a streamed node, or one without a byte source, is not painted.
    void paintPoint(int index, PointEditor& editor, KTRNodeParser& codec);
    void paintAllPoints(PointEditor& editor) override;

    // ---- Editing (KTRNodeEditing.cpp). A node's stored bytes, counts and
    // selection bits are rewritten with nodeMutex held from reading the
    // points to writing the node record back, so neither a load job nor a
    // reader sees a node half edited; historySnapshot comes before and
    // unload after, outside the mutex. Streamed nodes and read-only files
    // are never changed.
    void deleteSelectedPoints(bool keepPointIds) override;
    void restorePointCloud() override;
    void setLasValueOnSelectedPoints(unsigned char& classValue) override;

private:
    // Atomic: host threads note and test it holding no lock of the node.
    std::atomic<int> countShown{-1};
    // Set once this node has recorded itself into the current history
    // group; see historySnapshot.
    bool historyRecorded = false;
    // Version 17: which point each record holds, named by the record it was
    // in when the ids were last let go (or the cloud was opened); empty
    // while every record is where it was then. A deletion moves records, so
    // undo steps of deletions and stored bytes name version-17 points by
    // these ids, never by position. Two bytes a record, kept only while such
    // a step may name them (the history's own records take one bit a point,
    // as version 18's do): a deletion that no step can undo makes none and
    // lets go of those it finds, and a recording that starts with no such
    // step left lets go of every node's (setHistoryGroup); the points are
    // then named afresh by the records they are in. Guarded by nodeMutex;
    // written by the one edit or undo job that works on the node, or by the
    // host's history call between edits.
    std::vector<uint16_t> recordIds;
    // Caller holds nodeMutex. recordIds, or 0 to original count - 1.
    std::vector<uint16_t> currentRecordIds() const;
    // Caller holds nodeMutex. Version 17: lays the node's records out in the
    // order of ids (a permutation of every point id), the first count live;
    // front, when given, holds new bytes for the first records. The
    // selection follows its points. False when the change could not be
    // written; *changed tells whether anything was.
    bool relayRecordsLocked(const std::vector<uint16_t>& ids, int count, const std::vector<unsigned char>* front,
                            bool* changed);
    // Caller holds nodeMutex. Version 18: the deleted bit of every record of
    // data; false when the stream ends early.
    bool deletedRecords(std::vector<unsigned char>& data, std::vector<bool>& out);
    // Caller holds nodeMutex. Takes count and selection bits over the new
    // live points, keyed as liveBefore and liveAfter list them (point ids,
    // or records for version 18), so each kept point keeps its mark.
    void takeCountFollowingSelection(int count, const std::vector<int>& liveBefore, const std::vector<int>& liveAfter);
    // Caller holds nodeMutex: frees the batch's vertices and tells the host.
    void releaseBatchLocked();
    // Caller holds nodeMutex: frees the batch's vertices; the host is told
    // by the next tellUnloadedLocked.
    void dropBatchLocked();
    // Caller holds nodeMutex and no record hold: tells the host of vertices
    // let go and not yet told. A host's callback may block for as long as
    // it likes, and a range lock held meanwhile would hold up an editor in
    // another program.
    void tellUnloadedLocked();
    // Caller holds nodeMutex: reads and decodes the node's vertices into its
    // batch under the record's hold; false when nothing new was loaded.
    bool decodeIntoBatchLocked();
    // Vertices let go under a record's hold whose unload the host has not
    // heard yet; guarded by nodeMutex.
    bool unloadUntold = false;
    // Another opening may change the file while this one reads it.
    bool readsSharedFile() const;
    // Where this node's record lies in a local file.
    uint64_t recordAt() const;
    // Caller holds nodeMutex. Whether the node's fields are the record's.
    bool sameRecord(const KTRNodeRecord& record);
    // Caller holds nodeMutex. Takes the record's fields; false when they
    // are the node's already.
    bool applyRecord(const KTRNodeRecord& record);
    // The root of a read-only opening: adds every node's count, reading
    // again the records another opening changed; false when the table
    // cannot be read in one go.
    bool addChangedCounts(long long* total);
    // Set, under nodeMutex, by the first change of this node that an edit
    // call writes, and cleared when that call ends (the file's atEditEnd
    // action, on the thread that ends the call).
    std::atomic<bool> editEndPending{false};
    // Caller holds nodeMutex, after a change of this node reached the file
    // and before its fields change: when the edit call stops part way and is
    // put back, the node is given back its count and selection of before the
    // call, and lets go of vertices decoded from bytes that are gone.
    void keepStateUntilEditEnds();
    // Whether edits may change this node's file: a local, writable source.
    bool isWritable();
    // Whether live point i is selected: a point beyond the bits is not.
    bool isSelected(int i) const { return size_t(i) < selectionBits.size() && selectionBits[size_t(i)]; }
    // Caller holds nodeMutex. Writes rawPointData back and releases it.
    void saveRawPointData();
    // Caller holds nodeMutex. The bytes of point data this node may write.
    uint64_t ownedBytes();
    // Caller holds nodeMutex. Writes one change of this node as one unit
    // (PointCloudFile::saveChange): data over its stored points when given,
    // then, when withRecord, its record carrying count as the point count.
    // old, when given, holds the stored bytes data replaces, as read for
    // the change. The fields are not touched: the caller sets them once this
    // answers true. False when the change was not written (a streamed node,
    // or the file refused it); true when there was nothing to write.
    bool storeChange(const std::vector<unsigned char>* data, bool withRecord, uint16_t count,
                     const std::vector<unsigned char>* old = nullptr);
    // Caller holds nodeMutex. The first limit point vertices (positions and
    // attributes; the selected byte is not set), from the batch when it
    // holds them, else from the file; false when they cannot be read.
    bool decodeVertices(unsigned char* out, int limit);
    // The selected points among the first min(bits, point count) bits.
    size_t countSelected() const;
    // 2 when the clip box does not take part, else its test of this node's sphere.
    int clipIntersection(const ClipBox& clipBox);
    // The whole-node action of a shape: clear, paint or select the subtree.
    void wholeNode(bool deselect, PointEditor& editor);
    // How a shape's walk takes a node: passes it by (and its subtree), looks
    // at its points and goes on to its children, or acts on its whole
    // subtree at once (wholeNode). One test per shape, asked by the walk at
    // each node and, before a painting walk, by declareWalkScope for the
    // whole tree, so the nodes declared are the nodes the walk can paint.
    enum class Reach { None, Points, Whole };
    Reach sphereReach(const glm::dvec3& centre, double r, const ClipBox& clipBox, const Match& match,
                      const Classifications& classes);
    Reach cubeReach(const std::vector<glm::dvec3>& planes, bool outside, const ClipBox& clipBox, const Match& match,
                    const Classifications& classes);
    Reach polygonReach(const PolygonSelection& polygon, bool outside, const ClipBox& clipBox, const Match& match,
                       const Classifications& classes);
    // The root of a painting walk, before its first write: declares every
    // node reach lets the walk reach, with the whole subtree of each node
    // it takes whole (declareEditScope).
    void declareWalkScope(const std::function<Reach(KTRNode&)>& reach);
    // One node of a shape's walk: declares the walk's scope at a painting
    // root, then acts on the node as reach says, examining its points with
    // candidate and queueing next on its children. Defined in
    // KTRNodeSelection.cpp only.
    template <class ReachOf, class Candidate, class Next>
    void walkShape(const ReachOf& reach, const Candidate& candidate, const Next& next, bool deselect,
                   ClipBox& clipBox, Match& match, Classifications& classes, PointEditor& editor);
    // Steps shared by the shapes once a node is examined point by point:
    // decode under nodeMutex, test each point (candidate(p) for the shape,
    // then clip box, match and hidden classes), set, clear or paint it;
    // then refresh the vertices. Defined in KTRNodeSelection.cpp only.
    template <class Candidate>
    void examinePoints(const Candidate& candidate, bool deselect, ClipBox& clipBox, Match& match,
                       Classifications& classes, PointEditor& editor);
    // Queues one processing-pool job that runs op on each child in order
    // (KTRNodeFanOut.h).
    template <class Op>
    void queueChildren(Op op);
    // The root of a call waits for every job of the pool, then finishes the
    // file's edit (its journal gone, or a stopped call put back: then
    // false); other nodes never do (true).
    bool waitIfRoot();

public:
    // ---- Distance classification (KTRNodeClassification.cpp). The root
    // runs on the calling thread; where two children meet the prism, one
    // goes on as a job on the processing pool, counted by the call's own job
    // group, which the root waits for. Each node is read,
    // reclassified and saved under its nodeMutex, so two classifications of
    // one node never lose each other's classes.
    void classifyPointsByDistance(ClipBox& prism, double& maxDistance) override;
    // The root, before a classification by the prisms: declares the nodes
    // their walks reach (declareEditScope).
    void declareClassificationScope(const std::vector<ClipBox>& prisms);

private:
    void classifyNode(const ClipBox& prism, double maxDistance, JobGroup& jobs);
    bool meets(const ClipBox& prism);
    // False when the walk stops here: aborted, outside the prism, the
    // backup refused or the points unreadable.
    bool classifyOwnPoints(const ClipBox& prism, double maxDistance);
    // Caller holds nodeMutex. Rewrites the class bytes of data, keeping its
    // bytes as they were in old; false when no point's class changes
    // (nothing to save).
    bool classifyStoredPoints(std::vector<unsigned char>& data, const ClipBox& prism, double maxDistance,
                              std::vector<unsigned char>& old);

    KTRNode(std::shared_ptr<PointCloudFile> file, const double box[6], long long* nextIndex, KTRHeader* header,
            int depth);
    void buildChild(int which, long long* nextIndex, KTRHeader* header, int depth);
};
