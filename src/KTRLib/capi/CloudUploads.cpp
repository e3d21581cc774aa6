// Uploads to the cloud service. None of these takes the engine lock; the
// upload itself runs on its own thread.

#include "FerroxEngine.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "net/S3Utils.h"

extern "C" {

FERROX_API bool uploadNimbrelFile(const wchar_t* path) {
    if (ForkedChild::refuses()) return false;
    if (path == nullptr) return false;
    try {
        return S3Utils::uploadFile(path);
    } catch (...) {
        printFailure("uploadNimbrelFile");
        return false;
    }
}

FERROX_API void abortNimbrelUpload(void) {
    if (ForkedChild::refuses()) return;
    try {
        S3Utils::abortUpload();
    } catch (...) {
        printFailure("abortNimbrelUpload");
    }
}

FERROX_API float getNimbrelUploadProgress(void) {
    if (ForkedChild::refuses()) return 0;
    try {
        return S3Utils::getUploadProgress();
    } catch (...) {
        printFailure("getNimbrelUploadProgress");
        return 0.0f;
    }
}
}
