#pragma once
// Runs a C call's work on the first open cloud with an id, under the engine
// lock taken shared, and turns "no such cloud" and any exception into the
// call's zero value, so that nothing C++ leaves the interface.

#include <shared_mutex>

#include "tree/PointClouds.h"

template <typename R, typename Fn>
R withPointCloud(int id, R fallback, Fn&& fn) noexcept {
    try {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        PointCloud* cloud = findPointCloud(id);
        if (cloud == nullptr || !cloud->isLoaded()) return fallback;
        return fn(*cloud);
    } catch (...) {
        return fallback;
    }
}

template <typename Fn>
void withPointCloud(int id, Fn&& fn) noexcept {
    withPointCloud(id, 0, [&](PointCloud& cloud) {
        fn(cloud);
        return 0;
    });
}
