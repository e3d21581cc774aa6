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

#include <glm/vec4.hpp>

#include "tree/GPUBatch.h"

class ClipBox;
class PointCloudFile;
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
    // Selection operations (select all, sphere, cube, polygon, clear, count,
    // read selected points) and window point reads go here.
    virtual int getSelections(char* out) = 0;
    virtual void getTreeStructure(char* out, int& position) = 0;
    virtual double getRadius() = 0;
    // Picking, inversion, deletion, restoring, class values, history group,
    // selection colours, stored point data and collision operations go here.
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

    // Appends the GL buffer names of this node's batches, then those of its
    // children, for deletion on the GL thread. Host thread only (glBuffer is
    // the renderer's).
    void getVBODeleteData(std::vector<int>* list);

    long long getNodeIndex() const { return nodeIndex; }
    uint8_t getFlags() const { return flags; }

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
