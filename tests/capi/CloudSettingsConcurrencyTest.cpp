// The host writes a cloud's settings while an engine thread reads them the
// way the camera job does (shared engine lock, one snapshot per pass); the
// host also opens and closes clouds meanwhile. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "support/KtrFixtureWriter.h"
#include "support/TempFile.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"

namespace {

using W = KtrFixtureWriter;

std::vector<uint8_t> cloudBytes() {
    W w(17);
    w.addNode(W::CHILD_LOWER | W::SPLIT_X, {{0.1, 0.1, 0.1}});
    w.addNode(W::SPLIT_Y, {{0.2, 0.2, 0.2}});
    return w.bytes();
}

TEST(CloudSettingsConcurrency, ReadersSeeWholeSettingsWhileTheHostWritesAndCloses) {
    TempFile a("a.ktr", cloudBytes()), b("b.ktr", cloudBytes());
    testing::internal::CaptureStdout();
    ASSERT_EQ(loadPointCloudFile(a.widePath().c_str()), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, passes{0};
    std::thread reader([&] {
        while (!stop.load()) {
            std::shared_lock<std::shared_mutex> lock(mutex_);
            for (PointCloud* cloud : pointClouds) {
                if (!cloud->isEnabled()) continue;
                const PointCloud::Snapshot s = cloud->getSnapshot();
                // Every matrix the host writes translates by (k, k, k).
                const glm::dvec4 t = s.modelMatrix[3];
                if (t.x != t.y || t.y != t.z) ++torn;
                if (s.properties.detail < 30 || s.properties.detail > 400) ++torn;
                long long total = 0;
                cloud->getKTR()->getRootNode()->getTotalPointCount(&total);
                if (total != 2) ++torn;
            }
            ++passes;
        }
    });

    for (int k = 1; k <= 400; ++k) {
        const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, double(k), double(k), double(k), 1};
        setPointCloudPosition(0, m);
        setPointCloudProperties(0, 30 + k % 300, 1, true, false, false, 2, 5, 0, 0, 0, 0, 0, 100, 20, 2, 0);
        setHideSelectedPoints(0, k % 2 == 0);
        setScale(0, 1.0 + k);
        setEnabled(0, k % 3 != 0);
        setMask(0, k % 2 == 0);
        if (k % 50 == 0) {
            ASSERT_EQ(loadPointCloudFile(b.widePath().c_str()), 1);
            closePointCloud(1);
        }
    }
    while (passes.load() < 10) std::this_thread::yield();
    stop = true;
    reader.join();
    reset();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
