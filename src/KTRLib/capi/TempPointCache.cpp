// The temporary point cache family of the C interface: each function works
// on the global tempCache, whose own mutex makes it safe from any host
// thread; none takes the engine lock (the cache touches no open cloud). No
// exception leaves a function.

#include <string>

#include "FerroxEngine.h"
#include "builder/KTRCreator.h"
#include "builder/TempCache.h"
#include "core/ForkedChild.h"
#include "core/Message.h"

extern "C" {

FERROX_API bool createTempCache(const wchar_t* path) {
    if (ForkedChild::refuses()) return false;
    try {
        if (!path) return false;
        return tempCache.createTempCache(std::wstring(path));
    } catch (...) {
        printFailure("createTempCache");
        return false;
    }
}

FERROX_API bool addCachePoints(const double* xyz, const char* attributes, int count) {
    if (ForkedChild::refuses()) return false;
    try {
        return tempCache.addCachePoints(xyz, attributes, count);
    } catch (...) {
        printFailure("addCachePoints");
        return false;
    }
}

FERROX_API unsigned long long getCacheCount(void) {
    if (ForkedChild::refuses()) return 0;
    return tempCache.getCacheCount();
}

FERROX_API void rewindCache(void) {
    if (ForkedChild::refuses()) return;
    try {
        tempCache.rewindCache();
    } catch (...) {
        printFailure("rewindCache");
    }
}

FERROX_API bool transferCachePoints(int block, const double from[3], const double to[3]) {
    if (ForkedChild::refuses()) return false;
    try {
        if (!from || !to) return false;
        return tempCache.transferToKTR(&ktrCreator, block, from, to);
    } catch (...) {
        printFailure("transferCachePoints");
        return false;
    }
}

FERROX_API void getCacheBoundingBox(double out[6]) {
    if (ForkedChild::refuses()) return;
    if (out) tempCache.getCacheBoundingBox(out);
}

FERROX_API bool closeTempCache(void) {
    if (ForkedChild::refuses()) return false;
    try {
        return tempCache.closeTempCache();
    } catch (...) {
        printFailure("closeTempCache");
        return false;
    }
}
}
