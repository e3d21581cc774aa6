#pragma once
// A whole KXM voxel model as one node of the node interface. The model is
// read once, when it is opened, into flat per-node arrays in pre-order
// (children, colours, visibility) instead of an object per voxel; boxes are
// not stored but halved on the way down, as the builder halved them.
//
// Per window the camera job runs a visibility pass over the voxel tree and,
// when the set of voxels to draw changed, rebuilds that window's 32-byte
// instances (KXMLayout::INSTANCE_SIZE), which the renderer draws as
// instanced cubes. The set is compared by its count and a signature of the
// drawn node indices worked out in the same pass, so a pan that swaps
// voxels for as many others is not missed. The pass, which has each drawn
// voxel's box at hand, also writes its instance into the window's record
// of the pass; a rebuild then copies that record instead of walking the
// tree a second time.
//
// Threads and locks:
// - The arrays' shape is fixed at construction (under the exclusive engine
//   lock); colours and children never change afterwards.
// - Visibility bytes are atomics: the camera job writes them, the renderer
//   reads the root's, closing clears them from the host thread.
// - Window batches 0-7 exist from construction, so no thread ever adds to
//   the batch map; other windows get an empty batch of no window that is
//   never filled. A batch's data, byte size and load (the instance count it
//   was built for) change only under its mutex, which the renderer holds
//   while it uploads.
// - The pass, the rebuild and the per-window bookkeeping below run on the
//   camera job's thread only (one job at a time).

#include <atomic>
#include <cstdint>
#include <memory>
#include <queue>
#include <vector>

#include "tree/KTRInterface.h"

class KTRHeader;

// The node count of the voxel model opened last.
extern "C" int TOTAL_NODES;

class KXMNode : public KTRInterface {
public:
    static constexpr int WINDOWS = 8;
    // count x 32 bytes must fit an int (the batch's byte size).
    static constexpr int MAX_INSTANCES = 0x7FFFFFFF / 32;

    KXMNode();
    KXMNode(const KXMNode& other);
    // Builds the model from the file's tree-structure buffer, whose
    // structure starts at *start (124); KXMStructureCheck must have passed.
    KXMNode(std::shared_ptr<PointCloudFile> file, const double box[6], long long* nextIndex,
            unsigned long long* start, KTRHeader* header);
    ~KXMNode() override;

    void populateNodeTreeList(std::vector<KTRInterface*>* list) override;
    void writeNodeStructure() override {}
    void readNodeStructure() override {}
    std::vector<std::unique_ptr<KTRInterface>>* getChildren() override { return &children; }
    // The frustum test is per voxel.
    bool isNodeInFrustum(double*) override { return true; }
    void checkVisibility(int window, double* planes, glm::dvec4& eye, int viewSize, double detail, float fov,
                         ClipBox& clipBox, bool skipLod, bool ignoreClip) override;
    void unregisterWindow(int) override {}
    void unload(bool recursive) override;
    bool isVisible(int window) override;
    bool isVisibleAnyWindows() override;
    void clearWindowVisibility() override;
    bool isRoot() override { return nodeIndex == 0; }
    void getNodeCenter(double* out3) override;
    // Sets (not adds) the model's node count.
    void getTotalPointCount(long long* total) override;
    int getSelections(char*) override { return 0; }
    // Copies the model image (header, structure, colours: the header's
    // reserved length) to out; position is not used.
    void getTreeStructure(char* out, int& position) override;
    double getRadius() override { return radius; }
    ThreadPool* getProcessingThreadPool() override;
    ThreadPool* getDiskThreadPool() override;
    // Writes the current window's instances into out from *offset on, at
    // most capacity bytes, advancing *offset by 32 per instance.
    void loadPointDataToGPUFormat(unsigned char* out, int capacity, int* offset) override;
    // Nothing to load: the breadth-first pass stops here.
    void cache(int, std::queue<KTRInterface*>*) override {}
    GPUBatch& getGPUBatch(int window) override;

    // Picking: the voxel (a node without children) nearest to t among those
    // whose box holds t, its centre in the model's coordinates; the voxels
    // inside a polygon; the voxels a window draws. A voxel model has no
    // points to page through (getWindowPoints keeps the empty default).
    bool findClosestPoint(ClipBox& clipBox, const glm::dmat4& M, const glm::dvec4& tc, const glm::dvec4& t,
                          double* best, char* attributes) override;
    void findClosestScreenPoint(int unused1, int unused2, PolygonSelection& polygon, glm::dmat4& M,
                                std::vector<KTRPoint>& out, int tag) override;
    void getWindowPointCount(int window, int* count) override;

    // Rebuilds the window's instances for the last pass's set.
    void cache(int window);

    int64_t getNodeCountOfModel() const { return nodeCount; }
    // Node k's 3 colour bytes and its children (0 = none).
    const uint8_t* colourOf(int64_t k) const { return colours.get() + 3 * k; }
    int32_t childOf(int64_t k, int which) const { return childIndex[2 * k + which]; }
    bool isVisibleNode(int64_t k, int window) const;

private:
    struct Pass;
    static bool isWindow(int window) { return window >= 0 && window < WINDOWS; }
    bool testNode(Pass& pass, int32_t k, const double box[6]);
    // Appends node k's instance (box B) to the pass's record.
    void recordInstance(Pass& pass, int32_t k, const double box[6]) const;
    void readColours(const unsigned char* bytes);
    bool isVoxel(int32_t k) const;
    // box is node k's box, a working copy the search may change.
    bool findClosestVoxel(int32_t k, double box[6], const glm::dmat4& M, const glm::dvec4& tc, const glm::dvec4& t,
                          double* best, char* attributes) const;
    void collectVoxels(int32_t k, const double box[6], PolygonSelection& polygon, std::vector<KTRPoint>& out,
                       int tag) const;
    // The voxels drawn under node k, which is visible in window.
    int64_t countDrawn(int32_t k, int window) const;

    int currentWindow = 0;  // camera job's thread
    uint64_t dataLength = 0;
    int64_t nodeCount = 0;
    std::unique_ptr<std::atomic<uint8_t>[]> visibility;
    std::unique_ptr<uint8_t[]> colours;
    std::unique_ptr<int32_t[]> childIndex;
    // What the last pass of each window found, and the signature the
    // window's instances were built for (camera job's thread only).
    int64_t passCount[WINDOWS] = {};
    uint64_t passSignature[WINDOWS] = {};
    uint64_t builtSignature[WINDOWS] = {};
    // The instances the last pass of each window drew, in pre-order (at
    // most MAX_INSTANCES); the capacity is kept from pass to pass.
    std::vector<unsigned char> passInstances[WINDOWS];
    // The batch of a window outside 0-7: never filled, never uploaded.
    GPUBatch noWindow;
};
