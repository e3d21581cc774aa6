#pragma once
// The builder of a KXM voxel model. Every point is routed down a binary
// tree whose boxes are halved at the midpoint of their longest side until a
// box's mean side is at most the voxel size (or the tree is KXMLayout::
// MAX_DEPTH deep); those voxel leaves sum colour and intensity. compile
// turns the sums into means and drops empty leaves; finalise writes the
// model through the build store (KTRDisk, output file only).
//
// Threads and locks:
// - addPoint runs on any number of host threads at once. The descent reads
//   the tree without a lock. A leaf that is still larger than a voxel is
//   split under its stripe of VoxelBuilder::addMutex: the splitter creates
//   both children,
//   then clears the leaf flag with release; the descent reads the flag with
//   acquire, so a thread that sees an inner node also sees its children.
// - Only voxel-sized leaves hold sums, and they are never split, so their
//   sums are added to with relaxed atomics and need no lock: nothing else
//   touches them until compile.
// - compile runs on the driver's job thread and fans subtrees out over
//   VoxelBuilder::processingPool (inline once MAX_CORES jobs are pending, so
//   that waiting jobs never use up the workers); it starts after the last
//   addPoint has returned (the driver seals the build first).
// - finalise runs alone after compile.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "builder/KTRDisk.h"
#include "core/EnginePools.h"
#include "format/KTRPoint.h"


class KXMTreeDataNode {
public:
    // R, G, B and intensity sums and the point count of a voxel leaf; after
    // compile the four sums hold the means. 64-bit: a coarse voxel over a
    // dense scan takes tens of millions of points.
    struct Sums {
        std::atomic<uint64_t> value[5] = {};
    };
    enum { SUM_RED = 0, SUM_GREEN = 1, SUM_BLUE = 2, SUM_INTENSITY = 3, SUM_COUNT = 4 };

    struct KXMPayload {
        // What the descent reads first. axis and middle are set with the
        // children, before the leaf flag is cleared.
        std::atomic<bool> leaf{true};
        uint8_t axis = 0;
        double middle = 0.0;
        std::unique_ptr<Sums> sums;  // voxel-sized leaves only
        std::unique_ptr<KXMPayload> child[2];
    };

    // bounds = min x, y, z, max x, y, z. Opens the build store at outputPath
    // (outputSize bytes at first; it grows as needed); when it does not open,
    // the bounds stay 0 and every point is refused.
    KXMTreeDataNode(const double bounds[6], const std::wstring& outputPath, long long outputSize, float voxelSize);
    virtual ~KXMTreeDataNode();
    KXMTreeDataNode(const KXMTreeDataNode&) = delete;
    KXMTreeDataNode& operator=(const KXMTreeDataNode&) = delete;

    // The root of a new build, or null when the build is refused: bounds
    // that are not finite or are flat on an axis (a reader refuses such a
    // model), a voxel size that is not finite and positive or that needs
    // more than KXMLayout::MAX_DEPTH halvings of the box, or a store that
    // does not open. The output starts at pointCount x 4 + 256 bytes.
    static std::unique_ptr<KXMTreeDataNode> create(const double bounds[6], const std::wstring& outputPath,
                                                   long long pointCount, float voxelSize);
    // The halvings from bounds down to a box whose mean side is at most
    // voxelSize; -1 when that takes more than KXMLayout::MAX_DEPTH.
    static int depthFor(const double bounds[6], float voxelSize);

    bool diskReady() const;
    // Compile and finalise then do nothing.
    void abort();
    bool isAborted() const { return abortProcessV2.load(); }

    // True when the point lies inside the bounds and was counted in a voxel.
    bool addPoint(const KTRPoint& point);
    // addPoint for count points (3 doubles and 5 attribute bytes each);
    // returns how many were counted.
    long long addPoints(const double* xyz, const char* attributes, int count);
    static bool contains(const KTRPoint& point, const double box[6]);

    void compile(std::atomic<long long>* progress);
    // Nodes of the subtree, leaves and inner nodes.
    static uint32_t getTotalNodeCount(const KXMPayload* payload);
    // Writes the model; nothing when the store is closed, the build was
    // aborted, no point was counted or a write failed (the output is then
    // removed when the store closes). True when the model was written.
    bool finalise(double quantum, bool withColours);

    const KXMPayload& getRoot() const { return root; }
    const double* getBounds() const { return boundingBox; }

private:
    // One point on its way down: where it is and what it carries.
    struct Descent {
        double at[3];
        unsigned char rgbi[4];
        KXMPayload* node;
        double box[6];
        int depth;
    };
    // Starts a descent at the root; false for a point outside the bounds.
    bool begin(Descent& d, const double* xyz, const unsigned char* attributes) const;
    // One level of a descent (a split, a step down, or the count in a
    // voxel); true once the point is counted.
    bool step(Descent& d);
    // Creates a leaf for box at depth: voxel-sized leaves get sums.
    std::unique_ptr<KXMPayload> newLeaf(const double box[6], int depth) const;
    bool isVoxelSized(const double box[6], int depth) const;
    void splitNode(KXMPayload* payload, const double box[6], int depth);
    // Returns the number of points counted in the subtree.
    uint64_t compile(std::atomic<long long>* progress, KXMPayload* payload);
    void writeNodeHeader(const KXMPayload* payload, std::vector<unsigned char>& out, int& bit);
    void writeColours(const KXMPayload* payload, std::vector<unsigned char>& out);
    // Appends out to the output and empties it.
    void append(std::vector<unsigned char>& out);

    KXMPayload root;
    std::unique_ptr<KTRDisk> store;
    double boundingBox[6] = {0, 0, 0, 0, 0, 0};
    bool storeOpened = false;  // the bounds are kept only then
    std::atomic<bool> abortProcessV2{false};
    float VOXEL_DIMENSION;
};
