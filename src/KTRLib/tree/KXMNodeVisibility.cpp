// The voxel model's level of detail and instances, on the camera job's
// thread: which voxels a window shows, and the 32-byte instances that the
// renderer draws for them.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "format/KXMLayout.h"
#include "tree/KXMNode.h"

namespace {

constexpr uint64_t SIGNATURE_SEED = 0xcbf29ce484222325ull;
constexpr uint64_t SIGNATURE_PRIME = 0x100000001b3ull;

}  // namespace

// The arguments of one pass, with what every node's test shares worked out
// once, and what the pass finds: the voxels to draw (visible nodes without
// a visible child), counted and signed in pre-order.
struct KXMNode::Pass {
    const double* planes;
    float eyeX, eyeY, eyeZ;
    double pixel;   // 2 tan(fov / 2) / viewSize; fov is already half the view's
    double detail;  // percent / 100
    uint8_t bit;
    std::vector<unsigned char>* instances;
    int64_t count = 0;
    uint64_t signature = SIGNATURE_SEED;
};

void KXMNode::checkVisibility(int window, double* planes, glm::dvec4& eye, int viewSize, double detail, float fov,
                              ClipBox&, bool, bool) {
    // A voxel model is not clipped, and its root is tested for size like
    // every other node.
    if (!isWindow(window) || nodeCount == 0 || planes == nullptr) return;
    Pass pass{planes,
              static_cast<float>(eye.x),
              static_cast<float>(eye.y),
              static_cast<float>(eye.z),
              2.0 * std::tan(fov * 0.5) / viewSize,
              detail / 100.0,
              static_cast<uint8_t>(1u << window),
              &passInstances[window]};
    pass.instances->clear();
    testNode(pass, 0, boundingBox);
    passCount[window] = pass.count;
    passSignature[window] = pass.signature;

    GPUBatch& batch = batches.find(window)->second;
    int built;
    {
        std::lock_guard<std::mutex> lock(batch.mutex);
        built = batch.load;
    }
    const int64_t wanted = std::min<int64_t>(pass.count, MAX_INSTANCES);
    if (built != wanted || (wanted > 0 && builtSignature[window] != pass.signature)) cache(window);
}

bool KXMNode::testNode(Pass& pass, int32_t k, const double box[6]) {
    std::atomic<uint8_t>& bits = visibility[k];
    const uint8_t was = bits.load(std::memory_order_relaxed);
    const double cx = (box[0] + box[3]) * 0.5, cy = (box[1] + box[4]) * 0.5, cz = (box[2] + box[5]) * 0.5;
    const double dx = box[3] - box[0], dy = box[4] - box[1], dz = box[5] - box[2];
    const float r = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz) * 0.5);
    bool inside = true;
    // Twice the radius: a voxel's cube reaches past its sphere's test here.
    for (int i = 0; i < 6 && inside; ++i) {
        const double* p = pass.planes + 4 * i;
        if (p[0] * cx + p[1] * cy + p[2] * cz + p[3] < -2.0f * r) inside = false;
    }
    if (inside) {
        const float ex = pass.eyeX - static_cast<float>(cx), ey = pass.eyeY - static_cast<float>(cy),
                    ez = pass.eyeZ - static_cast<float>(cz);
        const float dist = std::sqrt(ex * ex + ey * ey + ez * ez);
        // The voxel's radius, scaled by the detail percentage, covers more
        // than 10 pixels.
        inside = pass.detail * (r / static_cast<float>(dist * pass.pixel)) > 10.0;
    }
    if (!inside) {
        // Children keep stale bits: every walk descends through visible nodes only.
        if (was & pass.bit) bits.store(static_cast<uint8_t>(was & ~pass.bit), std::memory_order_relaxed);
        return false;
    }
    if (!(was & pass.bit)) bits.store(static_cast<uint8_t>(was | pass.bit), std::memory_order_relaxed);
    const int axis = KXMLayout::splitAxis(box);
    const double middle = KXMLayout::midpoint(box, axis);
    bool childVisible = false;
    for (int which = 0; which < 2; ++which) {
        const int32_t child = childIndex[2 * int64_t(k) + which];
        if (child == 0) continue;
        double half[6];
        std::copy(box, box + 6, half);
        KXMLayout::halve(half, axis, middle, which);
        // The structure check bounded the depth of this recursion.
        if (testNode(pass, child, half)) childVisible = true;
    }
    if (!childVisible) {
        if (pass.count < MAX_INSTANCES) recordInstance(pass, k, box);
        ++pass.count;
        pass.signature = (pass.signature ^ uint64_t(k)) * SIGNATURE_PRIME;
    }
    return true;
}

void KXMNode::recordInstance(Pass& pass, int32_t k, const double box[6]) const {
    std::vector<unsigned char>& out = *pass.instances;
    const size_t at = out.size();
    out.resize(at + KXMLayout::INSTANCE_SIZE);
    unsigned char* instance = out.data() + at;
    float values[6];
    for (int a = 0; a < 3; ++a) {
        const double half = (box[a + 3] - box[a]) * 0.5;
        values[a] = static_cast<float>(box[a] + half - boundingBox[a]);
        values[a + 3] = static_cast<float>(half);
    }
    std::memcpy(instance, values, sizeof values);
    const uint8_t* colour = colourOf(k);
    instance[24] = colour[0];
    instance[25] = colour[1];
    instance[26] = static_cast<uint8_t>(colour[2] & 0xF0);
    instance[27] = static_cast<uint8_t>((colour[2] & 0x0F) << 4);
    instance[28] = 0;  // class
    instance[29] = 0;  // selected
    instance[30] = instance[31] = 0;
}

void KXMNode::cache(int window) {
    if (!isWindow(window) || nodeCount == 0) return;
    GPUBatch& batch = batches.find(window)->second;
    // Instances not uploaded yet, or nothing to show in this window: build
    // nothing now (the next camera job tries again), and free every
    // window's instances once no window shows the model.
    if (batch.ready.load() || !isVisible(window)) {
        if (!isVisibleAnyWindows()) unload(true);
        return;
    }
    const int64_t count = std::min<int64_t>(passCount[window], MAX_INSTANCES);
    const int capacity = static_cast<int>(count * KXMLayout::INSTANCE_SIZE);
    unsigned char* instances = new unsigned char[size_t(capacity)];
    currentWindow = window;
    int written = 0;
    loadPointDataToGPUFormat(instances, capacity, &written);
    batch.publish(instances, written);
    {
        std::lock_guard<std::mutex> lock(batch.mutex);
        batch.load = static_cast<int>(count);
    }
    builtSignature[window] = passSignature[window];
}

void KXMNode::loadPointDataToGPUFormat(unsigned char* out, int capacity, int* offset) {
    if (out == nullptr || offset == nullptr || !isWindow(currentWindow) || *offset < 0) return;
    const std::vector<unsigned char>& instances = passInstances[currentWindow];
    const int64_t room = (int64_t(capacity) - *offset) / KXMLayout::INSTANCE_SIZE * KXMLayout::INSTANCE_SIZE;
    const int64_t bytes = std::min<int64_t>(room, int64_t(instances.size()));
    if (bytes <= 0) return;
    std::memcpy(out + *offset, instances.data(), size_t(bytes));
    *offset += static_cast<int>(bytes);
}
