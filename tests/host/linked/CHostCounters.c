/* The voxel counters as a C host reads them: this file includes the
   engine's header as C11, the oldest C it asks for, with every pedantic
   warning an error. */
#include "FerroxEngine.h"

void readVoxelCountersFromC(int out[4]) {
    out[0] = voxelStageCount;
    out[1] = voxelStageLimit;
    out[2] = voxelProgressCount;
    out[3] = voxelProgressLimit;
}
