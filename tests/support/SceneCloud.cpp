/*
 * Collects known points into a flat xyz vector, then builds a cloud file from them with the
 * engine's builder and opens it through the C interface. add, addGrid and addBlock only append
 * points. build derives the bounds from every point and writes the temporary file. open returns -1
 * until build has made that file.
 */
#include "support/SceneCloud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "FerroxEngine.h"
#include "support/PointFeed.h"

void SceneCloud::add(double x, double y, double z) { xyz.insert(xyz.end(), {x, y, z}); }

void SceneCloud::addGrid(double x0, double y0, double x1, double y1, double step, double z) {
    // Each coordinate is computed as x0 + i * step, not accumulated, and the upper bound is
    // exclusive: x0 = 0, x1 = 1, step 0.5 gives 0 and 0.5.
    for (int i = 0; x0 + i * step < x1; ++i)
        for (int j = 0; y0 + j * step < y1; ++j) add(x0 + i * step, y0 + j * step, z);
}

void SceneCloud::addBlock(const double min[3], const double max[3], double step) {
    for (int k = 0; min[2] + k * step < max[2]; ++k) addGrid(min[0], min[1], max[0], max[1], step, min[2] + k * step);
}

bool SceneCloud::build(const std::string& name) {
    const size_t count = xyz.size() / 3;
    // With no points, no file is created, so open() keeps returning -1.
    if (count == 0) return false;
    double bounds[6];
    for (int a = 0; a < 3; ++a) {
        bounds[a] = std::numeric_limits<double>::max();
        bounds[a + 3] = std::numeric_limits<double>::lowest();
    }
    for (size_t i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            bounds[a] = std::min(bounds[a], xyz[3 * i + a]);
            bounds[a + 3] = std::max(bounds[a + 3], xyz[3 * i + a]);
        }
    file = std::make_unique<TempFile>(name, std::vector<uint8_t>());
    // Five attribute bytes per point, all set to 100.
    const std::vector<char> attributes(count * 5, char(100));
    return buildFromPoints(file->widePath(), bounds, xyz, attributes, 0, 0.0001);
}

int SceneCloud::open() const {
    if (!file) return -1;
    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(file->widePath().c_str());
    testing::internal::GetCapturedStdout();
    return id;
}
