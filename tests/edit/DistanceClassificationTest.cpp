// Distance classes written into the file: one-node clouds of both versions
// whose points lie at known heights over a triangle in z = 0, reopened after
// the classification so that the classes are read from the file.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "FerroxEngine.h"
#include "core/FreeSpace.h"
#include "edit/CollisionScenes.h"
#include "support/KtrFixtureWriter.h"
#include "support/TempFile.h"
#include "support/TempFolder.h"

using namespace collision;

namespace {

constexpr uint8_t START_CLASS = 3;

// Point positions (cloud and world coordinates) and, per version, the class
// each must have afterwards; the farthest one over the triangle sets
// maxDistance.
struct Place {
    const char* what;
    double x, y, z;
    int class17, class18;
};
const Place PLACES[] = {
    {"on the plane", 0.25, 0.25, 0.0, 0, 0},
    {"at maxDistance", 0.25, 0.25, 0.5, 255, 15},
    {"at half of maxDistance", 0.5, 0.25, 0.25, 127, 7},
    {"beyond an edge, within maxDistance of the plane", 0.75, 0.75, 0.0, START_CLASS, START_CLASS},
    {"over the triangle, beyond maxDistance", 0.25, 0.25, 0.75, START_CLASS, START_CLASS},
};
// The triangle (0,0,0), (1,0,0), (0,1,0).
const std::vector<double> TRIANGLE = rightTriangle(0, 0, 0, 1);

std::unique_ptr<TempFile> oneNodeFile(int version) {
    KtrFixtureWriter w(version);
    std::vector<KtrFixtureWriter::Point> points;
    for (const Place& p : PLACES) {
        KtrFixtureWriter::Point point;
        point.x = p.x;
        point.y = p.y;
        point.z = p.z;
        point.cls = START_CLASS;
        points.push_back(point);
    }
    // Version 18: cells of 0.25, so every position above is a cell corner.
    w.addNode(KtrFixtureWriter::SPLIT_X, points, 17, 2500);
    return std::make_unique<TempFile>(version == 18 ? "classes18.ktr" : "classes17.ktr", w.bytes());
}

struct Read {
    std::vector<double> xyz;
    std::vector<unsigned char> attributes;
};

Read readRoot(int id) {
    Read r;
    const int n = getNodePointCount(id, 0);
    r.xyz.resize(3 * size_t(n));
    r.attributes.resize(5 * size_t(n));
    getNodePoints(r.xyz.data(), r.attributes.data(), id, 0, false);
    return r;
}

void closeQuietly(int id) {
    testing::internal::CaptureStdout();
    closePointCloud(id);
    testing::internal::GetCapturedStdout();
}

int openQuietly(const TempFile& file) {
    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(file.widePath().c_str());
    testing::internal::GetCapturedStdout();
    return id;
}

class DistanceClassificationTest : public testing::TestWithParam<int> {
protected:
    void TearDown() override {
        testing::internal::CaptureStdout();
        reset();
        testing::internal::GetCapturedStdout();
    }
};

// Classifies the one-node file of the version and checks every place's
// class, read from the file reopened.
void classifyAndCheck(int version) {
    auto file = oneNodeFile(version);
    int id = openQuietly(*file);
    ASSERT_GE(id, 0);
    // maxDistance is the decoded height of the far point, so that it lies
    // exactly on the prism's face whatever the version's rounding.
    const Read before = readRoot(id);
    ASSERT_EQ(before.xyz.size(), 3 * std::size(PLACES));
    double maxDistance = 0;
    for (size_t i = 0; i < before.xyz.size() / 3; ++i)
        if (before.xyz[3 * i + 2] < 0.6) maxDistance = std::max(maxDistance, before.xyz[3 * i + 2]);

    classifyPointsByDistance(TRIANGLE.data(), 1, IDENTITY, maxDistance);
    closeQuietly(id);
    id = openQuietly(*file);
    ASSERT_GE(id, 0);
    const Read after = readRoot(id);
    for (const Place& place : PLACES) {
        bool found = false;
        for (size_t i = 0; i < after.xyz.size() / 3; ++i) {
            if (std::fabs(after.xyz[3 * i] - place.x) > 1e-4 || std::fabs(after.xyz[3 * i + 1] - place.y) > 1e-4 ||
                std::fabs(after.xyz[3 * i + 2] - place.z) > 1e-4)
                continue;
            found = true;
            EXPECT_EQ(int(after.attributes[5 * i + 4]), version == 18 ? place.class18 : place.class17) << place.what;
        }
        EXPECT_TRUE(found) << place.what;
    }
    closeQuietly(id);
}

TEST_P(DistanceClassificationTest, ClassesFollowTheDistanceFromThePlaneOverTheTriangleOnly) {
    classifyAndCheck(GetParam());
}

// A data-edit recording that can keep no backup (no folder, or no room in
// it) refuses its snapshots; the classification is whole all the same, and
// the step, which could not undo it, is not kept.
TEST_P(DistanceClassificationTest, ARecordingThatRefusesBackupsClassifiesAllTheSame) {
    TempFolder folder;
    const std::wstring missing = folder.widePath() + L"/missing";
    struct Case {
        const char* what;
        std::wstring folder;
        long long freeBytes;
    };
    for (const Case& c : {Case{"missing folder", missing, -1}, Case{"no free space", folder.widePath(), 0}}) {
        SCOPED_TRACE(c.what);
        if (c.freeBytes >= 0) FreeSpace::setSource([&c](const std::string&) { return c.freeBytes; });
        startHistoryRecording(c.folder.c_str(), 2);
        classifyAndCheck(GetParam());
        EXPECT_FALSE(stopHistoryRecording());
        FreeSpace::setSource(nullptr);
    }
}

// Nothing is written for a call that cannot classify: every class stays.
TEST_P(DistanceClassificationTest, CallsThatCannotClassifyLeaveTheFileAlone) {
    auto file = oneNodeFile(GetParam());
    int id = openQuietly(*file);
    ASSERT_GE(id, 0);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> collinear = {0, 0, 0, 1, 0, 0, 2, 0, 0};
    classifyPointsByDistance(TRIANGLE.data(), 1, IDENTITY, 0.0);
    classifyPointsByDistance(TRIANGLE.data(), 1, IDENTITY, -1.0);
    classifyPointsByDistance(TRIANGLE.data(), 1, IDENTITY, inf);
    classifyPointsByDistance(TRIANGLE.data(), 1, IDENTITY, nan);
    classifyPointsByDistance(TRIANGLE.data(), 0, IDENTITY, 1.0);
    classifyPointsByDistance(nullptr, 1, IDENTITY, 1.0);
    classifyPointsByDistance(TRIANGLE.data(), 1, nullptr, 1.0);
    classifyPointsByDistance(collinear.data(), 1, IDENTITY, 1.0);
    closeQuietly(id);
    id = openQuietly(*file);
    const Read after = readRoot(id);
    ASSERT_FALSE(after.attributes.empty());
    for (size_t i = 0; i < after.attributes.size() / 5; ++i) EXPECT_EQ(after.attributes[5 * i + 4], START_CLASS);
}

INSTANTIATE_TEST_SUITE_P(Versions, DistanceClassificationTest, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "Version" + std::to_string(info.param); });

}  // namespace
