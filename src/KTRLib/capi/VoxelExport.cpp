// The voxel export: the export itself and its progress.

#include <exception>

#include "FerroxEngine.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "core/Utf8.h"
#include "export/VoxelExport.h"
#include "export/VoxelProgress.h"

extern "C" {

FERROX_API void exportVoxelModel(int id, int format, const wchar_t* path, bool grey, double voxelSize,
                                 double scale) {
    if (ForkedChild::refuses()) return;
    if (path == nullptr) return;
    try {
        VoxelExport::run(id, format, toUtf8(path), grey, voxelSize, scale);
    } catch (...) {
        // Out of memory, or a gathering the pool cut short: its files are
        // removed, the result says failed and the counters are back at 1.
        printFailure("Voxel export");
    }
}

FERROX_API float getVoxelProgress(void) {
    if (ForkedChild::refuses()) return 0;
    return VoxelProgress::value();
}

FERROX_API int getVoxelExportResult(void) {
    if (ForkedChild::refuses()) return 0;
    return VoxelProgress::result();
}
}
