#include "builder/KXMTreeDataNode.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>

#include "core/EnginePools.h"
#include "format/KTRHeader.h"
#include "format/KXMLayout.h"

namespace {

// Appended to the output in pieces of this size: one call per structure or
// colour byte would cost an atomic step and a range check each.
constexpr size_t WRITE_CHUNK = 1 << 16;

double coordinate(const KTRPoint& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

}  // namespace

KXMTreeDataNode::KXMTreeDataNode(const double bounds[6], const std::wstring& outputPath, long long outputSize,
                                 float voxelSize)
    : VOXEL_DIMENSION(voxelSize) {
    // The voxel builder keeps no scratch blocks: block size 0.
    store = std::make_unique<KTRDisk>(outputPath, outputSize, 0);
    if (store->isOpen()) {
        std::copy(bounds, bounds + 6, boundingBox);
        storeOpened = true;
    }
    if (isVoxelSized(boundingBox, 0)) root.sums = std::make_unique<Sums>();
}

KXMTreeDataNode::~KXMTreeDataNode() {
    store.reset();  // closing cuts the output to the length written with the header
}

std::unique_ptr<KXMTreeDataNode> KXMTreeDataNode::create(const double bounds[6], const std::wstring& outputPath,
                                                         long long pointCount, float voxelSize) {
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(bounds[a]) || !std::isfinite(bounds[a + 3]) || !(bounds[a + 3] > bounds[a])) return nullptr;
    if (!std::isfinite(voxelSize) || !(voxelSize > 0.0f) || depthFor(bounds, voxelSize) < 0) return nullptr;
    // The announced count only sizes the output at first (it grows as
    // needed), so an absurd announcement reserves nothing absurd.
    const long long announced = std::min(std::max(pointCount, 0LL), 1000000000LL);
    auto root = std::make_unique<KXMTreeDataNode>(bounds, outputPath, announced * 4 + 256, voxelSize);
    if (!root->diskReady()) return nullptr;
    return root;
}

int KXMTreeDataNode::depthFor(const double bounds[6], float voxelSize) {
    double box[6];
    std::copy(bounds, bounds + 6, box);
    for (int depth = 0; depth <= KXMLayout::MAX_DEPTH; ++depth) {
        const double sides = (box[3] - box[0]) + (box[4] - box[1]) + (box[5] - box[2]);
        if (static_cast<float>(sides / 3.0) <= voxelSize) return depth;
        const int axis = KXMLayout::splitAxis(box);
        KXMLayout::halve(box, axis, KXMLayout::midpoint(box, axis), 0);
    }
    return -1;
}

bool KXMTreeDataNode::diskReady() const { return store && store->isOpen() && !store->hasFailed(); }

void KXMTreeDataNode::abort() { abortProcessV2.store(true); }

bool KXMTreeDataNode::contains(const KTRPoint& p, const double box[6]) {
    return p.x >= box[0] && p.x <= box[3] && p.y >= box[1] && p.y <= box[4] && p.z >= box[2] && p.z <= box[5];
}

bool KXMTreeDataNode::isVoxelSized(const double box[6], int depth) const {
    if (depth >= KXMLayout::MAX_DEPTH) return true;
    const double sides = (box[3] - box[0]) + (box[4] - box[1]) + (box[5] - box[2]);
    return static_cast<float>(sides / 3.0) <= VOXEL_DIMENSION;
}

std::unique_ptr<KXMTreeDataNode::KXMPayload> KXMTreeDataNode::newLeaf(const double box[6], int depth) const {
    auto leaf = std::make_unique<KXMPayload>();
    if (isVoxelSized(box, depth)) leaf->sums = std::make_unique<Sums>();
    return leaf;
}

bool KXMTreeDataNode::begin(Descent& d, const double* xyz, const unsigned char* attributes) const {
    KTRPoint point;
    point.x = xyz[0], point.y = xyz[1], point.z = xyz[2];
    if (!storeOpened || !contains(point, boundingBox)) return false;
    std::copy(xyz, xyz + 3, d.at);
    std::copy(attributes, attributes + 4, d.rgbi);
    std::copy(boundingBox, boundingBox + 6, d.box);
    d.node = const_cast<KXMPayload*>(&root);
    d.depth = 0;
    return true;
}

bool KXMTreeDataNode::step(Descent& d) {
    KXMPayload* node = d.node;
    if (node->leaf.load(std::memory_order_acquire)) {
        if (Sums* sums = node->sums.get()) {
            for (int i = 0; i < 4; ++i) sums->value[i].fetch_add(d.rgbi[i], std::memory_order_relaxed);
            sums->value[SUM_COUNT].fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        splitNode(node, d.box, d.depth);
        return false;  // the same node, now an inner node
    }
    // A point on the midpoint goes to the lower half.
    const int axis = node->axis;
    const int which = d.at[axis] <= node->middle ? 0 : 1;
    KXMLayout::halve(d.box, axis, node->middle, which);
    d.node = node->child[which].get();
    ++d.depth;
    __builtin_prefetch(d.node);
    return false;
}

bool KXMTreeDataNode::addPoint(const KTRPoint& point) {
    const double xyz[3] = {point.x, point.y, point.z};
    Descent d;
    if (!begin(d, xyz, point.attributes)) return false;
    while (!step(d)) {
    }
    return true;
}

long long KXMTreeDataNode::addPoints(const double* xyz, const char* attributes, int count) {
    // Several descents advance in turn, a level each: with points in random
    // order every level is a likely cache miss, and interleaving lets those
    // misses overlap instead of waiting for one after the other.
    constexpr int LANES = 16;
    Descent lanes[LANES];
    bool busy[LANES] = {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(attributes);
    long long accepted = 0;
    int next = 0, active = 0;
    while (next < count || active > 0) {
        for (int l = 0; l < LANES; ++l) {
            if (!busy[l]) {
                while (next < count && !begin(lanes[l], xyz + 3 * size_t(next), bytes + 5 * size_t(next))) ++next;
                if (next >= count) continue;
                ++next;
                busy[l] = true;
                ++active;
            }
            if (step(lanes[l])) {
                busy[l] = false;
                --active;
                ++accepted;
            }
        }
    }
    return accepted;
}

void KXMTreeDataNode::splitNode(KXMPayload* payload, const double box[6], int depth) {
    const size_t stripe = (reinterpret_cast<uintptr_t>(payload) / sizeof(KXMPayload)) % VoxelBuilder::ADD_MUTEX_STRIPES;
    std::lock_guard<std::mutex> lock(VoxelBuilder::addMutex[stripe]);
    if (!payload->leaf.load(std::memory_order_relaxed)) return;  // another thread was first
    const int axis = KXMLayout::splitAxis(box);
    const double middle = KXMLayout::midpoint(box, axis);
    for (int which = 0; which < 2; ++which) {
        double half[6];
        std::copy(box, box + 6, half);
        KXMLayout::halve(half, axis, middle, which);
        payload->child[which] = newLeaf(half, depth + 1);
    }
    payload->axis = static_cast<uint8_t>(axis);
    payload->middle = middle;
    // No sums to free: only voxel-sized leaves have them, and those never
    // split. (Writing the pointer here would race with the descents that
    // read it.)
    payload->leaf.store(false, std::memory_order_release);
}

uint32_t KXMTreeDataNode::getTotalNodeCount(const KXMPayload* payload) {
    if (payload == nullptr) return 0;
    return 1 + getTotalNodeCount(payload->child[0].get()) + getTotalNodeCount(payload->child[1].get());
}

void KXMTreeDataNode::compile(std::atomic<long long>* progress) {
    if (abortProcessV2.load()) return;
    std::printf("%u\n", getTotalNodeCount(&root));
    std::fflush(stdout);
    compile(progress, &root);
}

uint64_t KXMTreeDataNode::compile(std::atomic<long long>* progress, KXMPayload* payload) {
    if (payload == nullptr || abortProcessV2.load(std::memory_order_relaxed)) return 0;
    if (payload->leaf.load(std::memory_order_relaxed)) {
        Sums* sums = payload->sums.get();
        if (sums == nullptr) return 0;  // a leaf larger than a voxel: no point reached it
        const uint64_t n = sums->value[SUM_COUNT].load(std::memory_order_relaxed);
        for (int i = 0; i < 4; ++i)
            sums->value[i].store(sums->value[i].load(std::memory_order_relaxed) / (n > 0 ? n : 1),
                                 std::memory_order_relaxed);
        if (progress) progress->fetch_add(static_cast<long long>(n));
        return n;
    }
    uint64_t counted[2] = {0, 0};
    if (VoxelBuilder::processingPool.getPendingCount() < MAX_CORES) {
        std::mutex doneMutex;
        std::condition_variable done;
        int remaining = 2;
        for (int which = 0; which < 2; ++which) {
            VoxelBuilder::processingPool.AddJob([&, which] {
                const uint64_t n = compile(progress, payload->child[which].get());
                std::lock_guard<std::mutex> lock(doneMutex);
                counted[which] = n;
                if (--remaining == 0) done.notify_all();
            });
        }
        std::unique_lock<std::mutex> lock(doneMutex);
        done.wait(lock, [&] { return remaining == 0; });
    } else {
        counted[0] = compile(progress, payload->child[0].get());
        counted[1] = compile(progress, payload->child[1].get());
    }
    // Empty subtrees do not appear in the file.
    for (int which = 0; which < 2; ++which)
        if (counted[which] == 0) payload->child[which].reset();
    return counted[0] + counted[1];
}

void KXMTreeDataNode::append(std::vector<unsigned char>& out) {
    if (!out.empty()) store->writeCompressedData(reinterpret_cast<const char*>(out.data()), int(out.size()));
    out.clear();
}

void KXMTreeDataNode::writeNodeHeader(const KXMPayload* payload, std::vector<unsigned char>& out, int& bit) {
    if (bit == 8) {
        if (out.size() >= WRITE_CHUNK) append(out);  // every byte in out is complete now
        out.push_back(0);
        bit = 0;
    }
    if (!payload->leaf.load(std::memory_order_relaxed)) {
        if (payload->child[0]) out.back() |= static_cast<unsigned char>(1u << bit);
        if (payload->child[1]) out.back() |= static_cast<unsigned char>(2u << bit);
    }
    bit += 2;
    // Depth is bounded by KXMLayout::MAX_DEPTH, and so is this recursion.
    for (const auto& child : payload->child)
        if (child) writeNodeHeader(child.get(), out, bit);
}

void KXMTreeDataNode::writeColours(const KXMPayload* payload, std::vector<unsigned char>& out) {
    if (payload->child[0] || payload->child[1]) {
        for (const auto& child : payload->child)
            if (child) writeColours(child.get(), out);
        return;
    }
    const Sums* sums = payload->sums.get();
    uint64_t mean[4] = {0, 0, 0, 0};
    if (sums)
        for (int i = 0; i < 4; ++i) mean[i] = sums->value[i].load(std::memory_order_relaxed);
    out.push_back(static_cast<unsigned char>(mean[SUM_RED] & 0xFF));
    out.push_back(static_cast<unsigned char>(mean[SUM_GREEN] & 0xFF));
    out.push_back(KXMLayout::blueIntensityByte(uint32_t(mean[SUM_BLUE] & 0xFF), uint32_t(mean[SUM_INTENSITY] & 0xFF)));
    if (out.size() >= WRITE_CHUNK) append(out);
}

bool KXMTreeDataNode::finalise(double quantum, bool withColours) {
    if (!store || !store->isOpen() || abortProcessV2.load()) return false;
    // A build without points has no voxel to write, and a reader refuses a
    // model without one: nothing is written.
    if (root.leaf.load() && (!root.sums || root.sums->value[SUM_COUNT].load() == 0)) return false;
    const uint32_t nodes = getTotalNodeCount(&root);
    KTRHeader header;
    header.setVersion(KTRHeader::VERSION_VOXEL_MODEL);
    header.setNodeCount(static_cast<int32_t>(nodes));
    header.setPointCount(nodes);
    header.setBounds(boundingBox);
    header.setUnusedWord(0, 0);
    header.setUnusedWord(1, 0);
    header.setReserved(0);
    header.setQuantum(quantum);
    store->seekPosition(KXMLayout::STRUCTURE_START);

    std::vector<unsigned char> out;
    out.reserve(WRITE_CHUNK + 8);
    out.push_back(0);
    int bit = 0;
    writeNodeHeader(&root, out, bit);
    append(out);
    if (withColours) {
        writeColours(&root, out);
        append(out);
    }
    root.child[0].reset();
    root.child[1].reset();
    root.sums.reset();
    header.setReserved(static_cast<uint64_t>(store->getFilePosition()));
    // A model with a missing piece must not look complete: without the
    // header the store cuts the output to nothing.
    if (store->hasFailed()) return false;
    store->writeHeader(&header);
    return !store->hasFailed();
}
