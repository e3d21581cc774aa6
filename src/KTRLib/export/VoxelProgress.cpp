#include "export/VoxelProgress.h"

#include <algorithm>
#include <climits>

namespace {
std::atomic<int> lastResult{-1};
}  // namespace

void VoxelProgress::begin(int stageLimit) {
    lastResult = -1;
    voxelStageCount = 0;
    voxelStageLimit = std::max(stageLimit, 1);
    voxelProgressCount = 0;
    voxelProgressLimit = 1;
}

void VoxelProgress::reset() {
    voxelStageCount = 1;
    voxelStageLimit = 1;
    voxelProgressCount = 1;
    voxelProgressLimit = 1;
}

void VoxelProgress::finish(bool written) {
    lastResult = written ? 1 : 0;
    reset();
}

int VoxelProgress::result() { return lastResult.load(); }

float VoxelProgress::value() {
    // A writer moves from one stage to the next by several stores; a reader
    // between them would divide one stage's count by another's limit. The
    // stage number is read around the others and the read taken again when
    // it moved, and an item ratio is never above 1.
    int stage = voxelStageCount.load(), stages = 1, items = 1, done = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        stages = voxelStageLimit.load();
        items = voxelProgressLimit.load();
        done = voxelProgressCount.load();
        const int after = voxelStageCount.load();
        if (after == stage) break;
        stage = after;
    }
    const float limit = float(std::max(stages, 1));
    const float ratio = std::min(1.0f, float(done) / float(std::max(items, 1)));
    return float(stage) / limit + ratio / limit;
}

void VoxelProgress::startStage(long long items) {
    divisor = items / INT_MAX + 1;
    done = 0;
    voxelProgressCount = 0;
    voxelProgressLimit = int(std::max(1LL, (items + divisor - 1) / divisor));
    ++voxelStageCount;
}

void VoxelProgress::add(long long items) {
    done += items;
    voxelProgressCount = int(done / divisor);
}
