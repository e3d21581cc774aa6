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

#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "tree/KTRInterface.h"

class JobGroup;
class KTRHeader;
class KTRNodeParser;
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
    void readNodeStructure() override;
    std::vector<std::unique_ptr<KTRInterface>>* getChildren() override;

    bool isVisible(int window) override;
    bool isVisibleAnyWindows() override;
    void clearWindowVisibility() override;
    bool isRoot() override;
    void getNodeCenter(double* out3) override;
    void getTotalPointCount(long long* total) override;
    int getSelections(char* out) override;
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
    // Queues a load when visible in window without data, then pushes the
    // children in whose subtree the last walk for window found something to
    // load (all of them before any walk; see loadsBelow).
    void cache(int window, std::queue<KTRInterface*>* queue) override;

    std::mutex nodeMutex;

    // Key of this node's load job for a window on the disk pool: the Cantor
    // pairing of (loadId, window), never 0, so the pool keeps one waiting
    // job per node and window and unregisterWindow can drop it.
    uint64_t loadJobKey(int window) const;
    // Drops this node's waiting load jobs of every window (a running one
    // holds nodeMutex and is waited for by unload). Called when the node is
    // destroyed, so that no job queued behind a closing cloud's back can
    // reach a freed node.
    void dropLoadJobs();
    // Non-zero, distinct for every node of every open cloud: a process-wide
    // counter, since node indices repeat across clouds and pointers would
    // overflow the pairing.
    const uint64_t loadId = nextLoadId();
    // Batch 0, the one batch of a point node: made here, before the
    // constructors run, and never moved (map entries stay where they are).
    GPUBatch* const pointBatch = &KTRInterface::getGPUBatch(0);

private:
    static uint64_t nextLoadId();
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
        const GPUBatch* batch;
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
    std::once_flag walkTableOnce;
    // Written once under walkTableOnce; its first entry's end is its length.
    std::unique_ptr<WalkEntry[]> walkTable;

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
    // Until undo history exists every change goes ahead: this is the one
    // place that asks for a node's backup before its points change.
    bool historySnapshot() override;
    // Paints live point i of rawPointData through codec; painting fills it in.
    void paintPoint(int index, PointEditor& editor, KTRNodeParser& codec);

private:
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
    // Steps shared by the shapes once a node is examined point by point:
    // decode under nodeMutex, test each point (candidate(p) for the shape,
    // then clip box, match and hidden classes), set, clear or paint it;
    // then refresh the vertices. Defined in KTRNodeSelection.cpp only.
    template <class Candidate>
    void examinePoints(const Candidate& candidate, bool deselect, ClipBox& clipBox, Match& match,
                       Classifications& classes, PointEditor& editor);
    // Queues one processing-pool job that runs op on each child in order.
    template <class Op>
    void queueChildren(Op op);
    // The root of a call waits for every job of the pool; other nodes never do.
    void waitIfRoot();

public:
    // ---- Distance classification (KTRNodeClassification.cpp). The root
    // runs on the calling thread; where two children meet the prism, one
    // goes on as a job on the processing pool, counted by the call's own job
    // group, which the root waits for. Each node is read,
    // reclassified and saved under its nodeMutex, so two classifications of
    // one node never lose each other's classes.
    void classifyPointsByDistance(ClipBox& prism, double& maxDistance) override;

private:
    void classifyNode(const ClipBox& prism, double maxDistance, JobGroup& jobs);
    bool meets(const ClipBox& prism);
    // False when the walk stops here: aborted, outside the prism, the
    // backup refused or the points unreadable.
    bool classifyOwnPoints(const ClipBox& prism, double maxDistance);
    // Caller holds nodeMutex. Rewrites the class bytes of data; false when
    // no point was inside the prism (nothing to save).
    bool classifyStoredPoints(std::vector<unsigned char>& data, const ClipBox& prism, double maxDistance);

    KTRNode(std::shared_ptr<PointCloudFile> file, const double box[6], long long* nextIndex, KTRHeader* header,
            int depth);
    void buildChild(int which, long long* nextIndex, KTRHeader* header, int depth);
};
