// Aborting a classification from another host thread: the triangles not yet
// begun stay untouched, and a voxel export running on the same processing
// pool meanwhile completes with the same file as on its own.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "edit/CollisionScenes.h"
#include "support/PoolBlocker.h"
#include "support/SceneCloud.h"
#include "support/SelectionProbe.h"
#include "support/TempFile.h"
#include "support/TestTime.h"
#include "tree/ClassificationAbort.h"

using namespace collision;

namespace {

// 50 columns of points at x = 0.02 c, each 0.1 long in y, in three layers
// 2 mm or so above z = 0; triangle c covers column c alone.
constexpr int COLUMNS = 50;
constexpr double MAX_DISTANCE = 0.004;
constexpr unsigned char BUILT_CLASS = 100;  // the scene's attribute bytes

std::vector<double> columnTriangles() {
    std::vector<double> triangles;
    for (int c = 0; c < COLUMNS; ++c) {
        const double x0 = 0.02 * c - 0.002;
        const std::vector<double> t = {x0, -0.01, 0, x0 + 0.015, -0.01, 0, x0, 0.2, 0};
        triangles.insert(triangles.end(), t.begin(), t.end());
    }
    return triangles;
}

// The columns holding a point whose class is no longer the built one.
std::set<int> classifiedColumns(int id) {
    std::set<int> columns;
    for (const ProbedPoint& p : SelectionProbe::read(id))
        if (p.attributes[4] != BUILT_CLASS) columns.insert(int(p.world.x / 0.02 + 0.5));
    return columns;
}

std::string exportStl(int id, const TempFile& file) {
    const std::wstring wide = file.widePath();
    exportVoxelModel(id, 2, wide.c_str(), false, 0.05, 1.0);
    std::ifstream in(file.path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ClassificationConcurrency, AbortLeavesLaterTrianglesAloneWhileAnExportCompletes) {
    SceneCloud scene;
    for (double z : {0.002, 0.0021, 0.0022})
        for (int c = 0; c < COLUMNS; ++c)
            for (int row = 0; row < 200; ++row) scene.add(0.02 * c, 0.0005 * row, z);
    ASSERT_TRUE(scene.build("columns.ktr"));
    const int id = scene.open();
    ASSERT_GE(id, 0);
    TempFile calm("calm.stl", {}), busy("busy.stl", {});
    const std::string expected = exportStl(id, calm);
    ASSERT_FALSE(expected.empty());
    const std::vector<double> triangles = columnTriangles();

    std::string exported;
    {
        // A triangle walks one branch on the classifying thread; the first
        // one to fork queues a branch, which waits behind the blocker until
        // after the abort.
        PoolBlocker blocker(PointNodes::processingPool);
        std::thread classifier([&] { classifyPointsByDistance(triangles.data(), COLUMNS, IDENTITY, MAX_DISTANCE); });
        TestTime::waitUntil(
            [&] { return PointNodes::processingPool.getPendingCount() > blocker.blockingJobs(); });
        ASSERT_GT(PointNodes::processingPool.getPendingCount(), blocker.blockingJobs()) << "no child job queued";
        std::thread aborter(abortPointsByDistance);
        while (!abortClassify.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::thread exporter([&] { exported = exportStl(id, busy); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        blocker.release();
        aborter.join();
        classifier.join();
        exporter.join();
    }
    EXPECT_EQ(exported, expected);
    EXPECT_EQ(getVoxelProgress(), 2.0f);
    // The triangles before the one that waited for the pool are done, and
    // perhaps part of that one; none after it was begun.
    const std::set<int> touched = classifiedColumns(id);
    EXPECT_LT(touched.size(), size_t(COLUMNS));
    EXPECT_TRUE(touched.empty() || *touched.rbegin() == int(touched.size()) - 1)
        << "columns classified out of order: " << touched.size() << " up to " << *touched.rbegin();

    // Without an abort every triangle classifies its column.
    classifyPointsByDistance(triangles.data(), COLUMNS, IDENTITY, MAX_DISTANCE);
    EXPECT_EQ(classifiedColumns(id).size(), size_t(COLUMNS));
    testing::internal::CaptureStdout();
    reset();
    testing::internal::GetCapturedStdout();
}

}  // namespace
