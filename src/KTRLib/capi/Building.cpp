// The building family of the C interface: each function forwards to the
// build driver ktrCreator and takes no engine lock (a build touches no open
// cloud). No exception leaves a function.

#include <string>

#include "FerroxEngine.h"
#include "builder/KTRCreator.h"
#include "core/ForkedChild.h"
#include "core/Message.h"

extern "C" {

FERROX_API bool createKTR(const wchar_t* path, const double bounds[6], long long pointCount, int type,
                          float voxelSize) {
    if (ForkedChild::refuses()) return false;
    try {
        if (!path || !bounds) return false;
        return ktrCreator.createKTR(std::wstring(path), bounds, pointCount, type, voxelSize);
    } catch (...) {
        printFailure("createKTR");
        return false;
    }
}

FERROX_API bool addPoints(const double* xyz, const char* attributes, int count) {
    if (ForkedChild::refuses()) return false;
    try {
        return ktrCreator.addPoints(xyz, attributes, count);
    } catch (...) {
        printFailure("addPoints");
        return false;
    }
}

FERROX_API void indexKTR(double noiseRadius, double cell, double duplicateRadius, double quantum) {
    if (ForkedChild::refuses()) return;
    try {
        ktrCreator.queueIndex(noiseRadius, cell, duplicateRadius, quantum);
    } catch (...) {
        printFailure("indexKTR");
    }
}

FERROX_API long long getKTRProgress(int which) {
    if (ForkedChild::refuses()) return 0;
    return ktrCreator.getKTRProgress(which);
}

FERROX_API void cancelKTR(void) {
    if (ForkedChild::refuses()) return;
    try {
        ktrCreator.cancelKTR();
    } catch (...) {
        printFailure("cancelKTR");
    }
}
}
