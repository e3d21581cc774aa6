// Painting fans out over the processing pool while camera jobs load and
// unload the same nodes on the disk pool: every node's stored bytes are
// rewritten under its mutex, and the shared density counter loses no step,
// so exactly the share the counter promises is painted.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "settings/PointEditor.h"
#include "support/LoadFixtures.h"
#include "support/StreamingFixture.h"
#include "tree/KTR.h"

namespace {

// Points whose green is the given one; the fixture's points have green 7,
// and the tints use greens that version 18's 5 bits keep.
long long pointsWithGreen(int id, int green) {
    long long found = 0;
    const int nodes = getNodeCount(id);
    std::vector<double> xyz(65535 * 3);
    std::vector<char> attributes(65535 * 5);
    for (int n = 0; n < nodes; ++n) {
        const int count = findPointCloud(id)->getKTR()->getPoints(xyz.data(), attributes.data(), n);
        for (int i = 0; i < count; ++i) found += uint8_t(attributes[size_t(5 * i + 1)]) == green;
    }
    return found;
}

// How many of `steps` density steps from counter value c paint, and where
// the counter ends.
long long expectedPainted(int& c, long long steps, int density) {
    long long painted = 0;
    for (long long k = 0; k < steps; ++k) {
        const int next = c + 1;
        c = c < 99 || next < 100 - density ? next : 0;
        painted += next >= 100 - density;
    }
    return painted;
}

class PaintingConcurrency : public OneCloudTest, public testing::WithParamInterface<int> {};

TEST_P(PaintingConcurrency, PaintingBesideLoadJobsPaintsTheCountersShare) {
    const double box[6] = {0, 0, 0, StreamingFixture::SIDE, StreamingFixture::SIDE, StreamingFixture::SIDE};
    open(LoadFixtures::balancedTree(GetParam(), box, 6, 1000, false), "paint.ktr");
    StreamingFixture::viewEverything(true);  // loaded batches are rebuilt by every stroke
    const long long total = getPointCount(id);

    std::atomic<bool> done{false};
    std::thread camera([&] {
        // Near and far views in turn: deep nodes load, then drop out again.
        for (int i = 0; !done.load(); ++i) StreamingFixture::viewEverything(false, i % 2 ? 4000 : 50);
    });
    const unsigned char first[3] = {8, 128, 16}, second[3] = {8, 248, 16};
    const double part[4] = {30, 30, 30, 45};           // nodes examined point by point
    const double everything[4] = {50, 50, 50, 1000};  // every node whole: paintAllPoints
    activateColourProcess(first, 100, 100);
    selectPointsByVolume(part, 4, false, false);
    const long long inPart = pointsWithGreen(id, 128);
    EXPECT_GT(inPart, 0);
    EXPECT_LT(inPart, total);

    int counter = PointEditor::counter.load();
    activateColourProcess(second, 30, 100);
    selectPointsByVolume(everything, 4, false, false);
    done = true;
    camera.join();
    LoadFixtures::drainPools();
    EXPECT_EQ(pointsWithGreen(id, 248), expectedPainted(counter, total, 30));
    EXPECT_EQ(PointEditor::counter.load(), counter);
    EXPECT_EQ(getSelectedPointsCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, PaintingConcurrency, testing::Values(17, 18));

}  // namespace
