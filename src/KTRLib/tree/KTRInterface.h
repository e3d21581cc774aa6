#pragma once
// The abstract node of a loaded file: every part of the engine that walks a
// cloud (camera job, renderer, selection, editing, queries) does so through
// this interface. KTRNode is the node of a point file; a voxel model has its
// own node type. The operations keep the order of the engine's node table
// of operations: later layers add theirs at the marked places.
//
// Threads: the tree's shape never changes once built and is read freely.
// The window mask is atomic: the camera job, unload and unregisterWindow
// write it from different threads. Point counts and selection bits change
// only under the owning node's mutex (see KTRNode). A point node makes its
// one batch map entry when the batch is first needed, under KTRNode's batch
// creation lock, and publishes it through an atomic pointer; entries never
// move, and the map is walked (getVBODeleteData) only when no job of the
// cloud runs.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "tree/GPUBatch.h"

class Classifications;
class HistoryGroup;
class ClipBox;
class KTRPoint;
class Match;
class PointEditor;
class PointCloudFile;
class PolygonSelection;
class ThreadPool;

class KTRInterface {
public:
    KTRInterface() = default;
    virtual ~KTRInterface() = default;
    KTRInterface& operator=(const KTRInterface&) = delete;

    virtual void populateNodeTreeList(std::vector<KTRInterface*>* list) = 0;
    virtual void writeNodeStructure() = 0;
    virtual void readNodeStructure() = 0;
    virtual std::vector<std::unique_ptr<KTRInterface>>* getChildren() = 0;

    // Level of detail and loading.
    virtual bool isNodeInFrustum(double* planes) = 0;
    virtual void checkVisibility(int window, double* planes, glm::dvec4& eye, int viewSize, double detail,
                                 float fov, ClipBox& clipBox, bool skipLod, bool ignoreClip) = 0;
    virtual void unregisterWindow(int window) = 0;
    virtual void unload(bool recursive) = 0;

    virtual bool isVisible(int window) = 0;
    virtual bool isVisibleAnyWindows() = 0;
    virtual void clearWindowVisibility() = 0;
    virtual bool isRoot() = 0;
    virtual void getNodeCenter(double* out3) = 0;
    virtual void getTotalPointCount(long long* total) = 0;
    // ---- Picking. A node kind that cannot be searched finds nothing: these
    // defaults stand until it overrides them (a voxel model searches its
    // voxels, a point node its loaded vertices).
    // The loaded point nearest to t (the target in the cloud's coordinates),
    // by the length of M x (p, 1) - tc over four components; replaces
    // best[0..2] (cloud coordinates), best[3] (distance) and the five
    // attribute bytes only for a strictly closer point. True on a hit.
    virtual bool findClosestPoint(ClipBox& clipBox, const glm::dmat4& M, const glm::dvec4& tc, const glm::dvec4& t,
                                  double* best, char* attributes);
    // Appends the points inside the polygon as KTRPoint(index tag, the five
    // attribute bytes, x depth, y window y, z window x, sort key 0).
    virtual void findClosestScreenPoint(int unused1, int unused2, PolygonSelection& polygon, glm::dmat4& M,
                                        std::vector<KTRPoint>& out, int tag);
    // Pages through the points loaded and visible in window: skips the first
    // start, writes while *written < max (xyz in the cloud's coordinates).
    virtual void getWindowPoints(int window, double* xyz, char* attributes, long long start, long long max,
                                 long long* written, long long* seen);
    // Adds the points (or voxels) that window draws.
    virtual void getWindowPointCount(int window, int* count);

    // Selection operations (select all, sphere, cube, polygon, clear, count,
    // read selected points) and window point reads go here.
    virtual int getSelections(char* out) = 0;
    virtual void getTreeStructure(char* out, int& position) = 0;
    virtual double getRadius() = 0;
    // Picking, inversion, deletion, restoring, class values, history group,
    // selection colours and stored point data go here.

    // Collision tests (hits: world x, y, z per hit, appended under
    // the collision tests' own hit mutex, never beyond maxHits hits). Only point
    // nodes take part: every other node kind keeps these no-hit bodies.
    // `other` is the owning pointer that holds the other node.
    virtual bool doCollisionTest(std::unique_ptr<KTRInterface>& other, glm::dmat4& own, glm::dmat4& otherMatrix,
                                 int& maxHits, std::vector<double>& hits) {
        return false;
    }
    virtual void doMeshCollisionTest(ClipBox& prism, glm::dmat4& matrix, int& maxHits, std::vector<double>& hits,
                                     bool& wait) {}
    virtual bool intersects(std::unique_ptr<KTRInterface>& other, glm::dmat4& own, glm::dmat4& otherMatrix) {
        return false;
    }
    virtual void pointsIntersect(std::unique_ptr<KTRInterface>& other, glm::dmat4& own, glm::dmat4& otherMatrix,
                                 int& maxHits, std::vector<double>& hits) {}

    virtual ThreadPool* getProcessingThreadPool() = 0;
    virtual ThreadPool* getDiskThreadPool() = 0;
    // Fills out with the node's point vertices (point count x 20 bytes).
    virtual void loadPointDataToGPUFormat(unsigned char* out, int unused, int* unusedCount) = 0;

    // Implemented once here; a voxel model overrides only getGPUBatch.
    virtual GPUBatch& getGPUBatch(int window);
    virtual uint8_t getBytesPerVertex();
    virtual uint8_t getBitMask();
    // Stores the low 16 bits.
    virtual void updatePointCount(int count);
    virtual void setPointCount(uint16_t count);
    // Point counts are unsigned 16-bit everywhere.
    virtual uint16_t getPointCount();
    virtual void setOriginalPointCount(uint16_t count);
    virtual uint16_t getOriginalPointCount();
    virtual void setPointDataByteLocation(long long location);
    virtual long long getPointDataByteLocation();
    // min x, min y, min z, max x, max y, max z
    virtual double* getBoundingBox();
    virtual std::vector<bool> getSelectionBits();
    virtual void setSelectionBits(std::vector<bool> bits);
    virtual void setBoundingBox(const double* box);
    virtual uint8_t getVersion();
    virtual uint32_t getDiskSize();
    virtual double getFilter();
    // Voxel gathering, painting and the history snapshot go here.
    // The camera job's breadth-first step: queue a load when visible in
    // window without data, then push the children that may hold more to load.
    virtual void cache(int window, std::queue<KTRInterface*>* queue) = 0;
    // After every slot above, so that their order stays as it is.
    // Reads the node's record again when another opening of the same file
    // has changed the file since (a read-only second opening); nothing for
    // nodes whose file no one else writes.
    virtual void refreshRecord() {}

    // Appends the GL buffer names of this node's batches, then those of its
    // children, for deletion on the GL thread. Host thread only (glBuffer is
    // the renderer's).
    void getVBODeleteData(std::vector<int>* list);

    // ---- Selection, stored point data and the history snapshot. A node
    // kind without points to select (a voxel model) keeps these defaults:
    // it does nothing, counts 0, loads nothing and records no history.
    // Centres, radii and planes are in the cloud's own coordinates; the
    // arguments are references that stay valid until the root's call has
    // returned (the root waits for the processing pool on every path).
    virtual void selectAllPoints();
    virtual void selectPointsBySphere(glm::dvec3& centre, double& radius, bool& deselect, ClipBox& clipBox,
                                      Match& match, Classifications& classes, PointEditor& editor);
    // The collecting variant: selects, without filters or history, the
    // points in the sphere that the clip box holds and appends their x, y, z.
    virtual void selectPointsBySphere2(glm::dvec3& centre, double& radius, ClipBox& clipBox,
                                       std::vector<double>& out);
    // planes: six (outward normal, point on the face) pairs, +axis 1, -axis
    // 1, +axis 2, -axis 2, +axis 3, -axis 3.
    virtual void selectPointsByCube(std::vector<glm::dvec3>& planes, bool& deselect, bool& outside, ClipBox& clipBox,
                                    Match& match, Classifications& classes, PointEditor& editor);
    virtual void selectPointsByPolygon(PolygonSelection& polygon, bool& deselect, bool& outside, ClipBox& clipBox,
                                       Match& match, Classifications& classes, PointEditor& editor);
    virtual void clearSelectedPoints();
    virtual void invertSelectedPoints();
    virtual void getSelectedPointsCount(long long* total);
    // Pages through the selected points in pre-order: skips the first start,
    // copies while *written < max (xyz in the cloud's coordinates, five
    // attribute bytes); *passed counts the selected points met so far.
    // vertexBuffer holds the vertices of the largest node.
    virtual void getSelectedPoints(double* xyz, char* attributes, long long start, long long max, long long* written,
                                   long long* passed, unsigned char* vertexBuffer);
    // Saves painted raw point data, then rebuilds loaded vertices from the
    // file and the selection bits for the next render.
    virtual void resetSelectionColours();
    // Writes data over the node's stored points (never for a streamed node,
    // never past the node's own stored extent).
    virtual void savePointData(std::vector<unsigned char>& data);
    // Fills data with the node's stored points (getDiskSize bytes); false
    // when the node has no byte source or the read fails.
    virtual bool loadPointData(std::vector<unsigned char>& data);
    // Paints every point of the subtree (painting's own operation).
    virtual void paintAllPoints(PointEditor& editor);
    // Asked before a node's points change; false refuses the change.
    virtual bool historySnapshot();
    // The undo group the nodes record into (null: none); clears the
    // snapshot flags of the subtree. dropPointIds: no undo step names points
    // by id any more, so the subtree lets go of the ids it keeps.
    virtual void setHistoryGroup(HistoryGroup* group, bool dropPointIds);
    // Editing: each works on this node, then on the subtree through the
    // processing pool; the root waits for the pool. A node kind without
    // points of its own (a voxel model) does nothing. keepPointIds: an undo
    // step may name the deleted points by id, so the nodes keep their ids.
    virtual void deleteSelectedPoints(bool keepPointIds) {}
    virtual void restorePointCloud() {}
    virtual void setLasValueOnSelectedPoints(unsigned char& classValue) {}

    long long getNodeIndex() const { return nodeIndex; }
    uint8_t getFlags() const { return flags; }

    // One cell of a voxel export grid. Sums and count are 64-bit: a crowded
    // cell of a large voxel size must not wrap into negative means.
    struct Voxel {
        long long x, y, z;  // cell indices
        long long red, green, blue, intensity;
        long long count;
    };
    // Cells by key (z x ny + y) x nx + x, visited by the writers in key order.
    using VoxelMap = std::map<long long, Voxel>;
    // Adds every point of this node's subtree to voxels: cell index per axis
    // = trunc(((box minimum + position) x scale - origin) / voxelSize),
    // clamped to 0..n-1, so a point on the maximum face lands in the last
    // cell. Adds 1 to *progress per node. Returns when the whole subtree is
    // done. Throws std::bad_alloc when memory runs out. A node kind without
    // points of its own (a voxel model) gathers nothing.
    virtual void getVoxelData(VoxelMap* voxels, double voxelSize, double scale, long long nx, long long ny,
                              long long nz, double originX, double originY, double originZ,
                              std::atomic<int>* progress);

    // ---- Distance classification. Writes into the class byte of every
    // point of the subtree inside prism (a triangle prism whose
    // transformation takes cloud coordinates to the world) its distance
    // from the triangle's plane, scaled from 0 on the plane to the largest
    // class at maxDistance. Called on a root; returns when the whole tree is
    // done or the classification was aborted. A node kind without points (a
    // voxel model) keeps this body and does nothing.
    virtual void classifyPointsByDistance(ClipBox& prism, double& maxDistance) {}

protected:
    // Copying a node copies nothing: a copy is an empty node.
    KTRInterface(const KTRInterface&) {}

    std::atomic<uint8_t> windowMask{0};  // bit w: visible in window w (0..7)
    // Bit w: the last level-of-detail walk for window w found this node, or
    // a node below it, visible in w without data, so the breadth-first pass
    // must enter it. Set by default: a node never walked is entered. Stale
    // only towards "set" (a load finishing after the walk): data is lost only
    // by unload, which clears the mask, and a node is visible again only
    // after a walk has refreshed the bits of its whole path. The camera job's
    // thread writes and reads it (atomic only so that a misplaced caller is
    // not undefined); it sits beside the mask because the walk reads both.
    std::atomic<uint8_t> loadsBelow{0xFF};
    double boundingBox[6] = {0, 0, 0, 0, 0, 0};
    uint8_t flags = 0;
    uint8_t bytesPerPoint = 17;
    uint16_t pointCount = 0;
    uint32_t dataLength = 0;  // version 18
    double filter = 0.0;      // version 18 cell size
    uint16_t originalPointCount = 0;
    long long dataOffset = 0;
    uint8_t recordLength = 14;
    std::shared_ptr<PointCloudFile> file;
    std::vector<bool> selectionBits;
    std::map<int, GPUBatch> batches;
    std::vector<unsigned char> rawPointData;
    long long nodeIndex = 0;
    uint8_t version = 17;
    std::vector<std::unique_ptr<KTRInterface>> children;
    float radius = 0.0f;
};
