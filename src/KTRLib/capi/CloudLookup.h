#pragma once
// Runs a C call's work on the first open cloud with an id, under the engine
// lock taken shared, and turns "no such cloud" and any exception into the
// call's zero value, so that nothing C++ leaves the interface; an exception
// is reported in one line naming the C function (what, the caller's name
// unless given).

#include <shared_mutex>

#include "core/Message.h"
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
