#include "export/VoxelProgress.h"

#include <algorithm>
#include <climits>

void VoxelProgress::begin(int stageLimit) {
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

float VoxelProgress::value() {
    const float stages = float(std::max(voxelStageLimit.load(), 1));
    const float items = float(std::max(voxelProgressLimit.load(), 1));
    return float(voxelStageCount.load()) / stages + (float(voxelProgressCount.load()) / items) / stages;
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
