#pragma once
// Runs a C call's work on the first open cloud with an id, under the engine
// lock taken shared, and turns "no such cloud" and any exception into the
// call's zero value, so that nothing C++ leaves the interface; an exception
// is reported in one line naming the C function (what, the caller's name
// unless given).

#include <shared_mutex>
#include <utility>

#include "core/Message.h"
#include "core/PointWork.h"
#include "tree/PointClouds.h"

template <typename R, typename Fn>
R withPointCloud(int id, R fallback, Fn&& fn, const char* what = __builtin_FUNCTION()) noexcept {
    try {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        PointCloud* cloud = findPointCloud(id);
        if (cloud == nullptr || !cloud->isLoaded()) return fallback;
        return fn(*cloud);
    } catch (...) {
        printFailure(what);
        return fallback;
    }
}

template <typename Fn>
void withPointCloud(int id, Fn&& fn, const char* what = __builtin_FUNCTION()) noexcept {
    withPointCloud(
        id, 0,
        [&](PointCloud& cloud) {
            fn(cloud);
            return 0;
        },
        what);
}

// As withPointCloud, for the calls that read a cloud's points, counts or
// selections: the undo pool is waited for until it is empty (every undo or
// redo queued before the call, and any queued meanwhile by another thread,
// is applied first), so the call never shows a step half done or not yet
// begun. The wait comes
// before the engine lock, which the history job takes itself.
template <typename R, typename Fn>
R withSettledPointCloud(int id, R fallback, Fn&& fn, const char* what = __builtin_FUNCTION()) noexcept {
    try {
        waitForQueuedHistory();
    } catch (...) {
        printFailure(what);
        return fallback;
    }
    return withPointCloud(id, fallback, std::forward<Fn>(fn), what);
}
