// A voxel export racing the host's other calls: the progress is polled,
// nodes are read through the C interface (taking the node mutexes the
// gathering takes), and the cloud is closed while its tree is gathered.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "support/ExportFixture.h"

namespace {

using Point = KtrFixtureWriter::Point;

// A balanced tree of nodes split on x, each with points spread over its
// own box (relative to the box minimum), in pre-order.
void addSubtree(KtrFixtureWriter& w, double width, int depth, int pointsPerNode) {
    std::vector<Point> points;
    for (int i = 0; i < pointsPerNode; ++i)
        points.push_back({width * (i % 97) / 97.0, (i % 89) / 89.0 * 4, (i % 83) / 83.0 * 4, 100, 150, 200, 50, 0});
    const uint8_t children = depth > 0 ? (KtrFixtureWriter::CHILD_LOWER | KtrFixtureWriter::CHILD_UPPER) : 0;
    w.addNode(children | KtrFixtureWriter::SPLIT_X, points);
    if (depth == 0) return;
    addSubtree(w, width / 2, depth - 1, pointsPerNode);
    addSubtree(w, width / 2, depth - 1, pointsPerNode);
}

KtrFixtureWriter treeCloud() {
    KtrFixtureWriter w(17);
    const double box[6] = {0, 0, 0, 64, 4, 4};
    std::memcpy(w.header().bounds, box, sizeof box);
    addSubtree(w, 64, 5, 600);  // 63 nodes
    return w;
}

class ExportConcurrencyTest : public ExportTest {};

TEST_F(ExportConcurrencyTest, ProgressAndNodeReadsRaceTheGathering) {
    open(treeCloud(), "tree.ktr");
    std::atomic<bool> done{false};
    std::atomic<int> outOfRange{0};
    std::thread poller([&] {
        while (!done) {
            const float progress = getVoxelProgress();
            if (!(progress >= 0.0f && progress <= 2.0f)) ++outOfRange;
        }
    });
    std::thread reader([&] {
        std::vector<double> xyz(3 * 600);
        std::vector<unsigned char> attributes(5 * 600);
        while (!done) {
            for (int node = 0; node < 63; ++node) getNodePoints(xyz.data(), attributes.data(), id, node, false);
        }
    });
    // Each format: the schematic fills its cells on the pool as well.
    for (int format : {2, 1, 0}) exportAs(format, "tree" + std::to_string(format), 0.5);
    done = true;
    poller.join();
    reader.join();
    EXPECT_EQ(outOfRange.load(), 0);
    EXPECT_EQ(getVoxelProgress(), 2.0f);
    // The same files as an export with nothing else going on (past the
    // OBJ's first line, which names its own material file).
    for (int format : {2, 1, 0}) {
        auto body = [](const std::string& text) { return text.substr(text.find('\n')); };
        EXPECT_EQ(body(readText(exportAs(format, "calm" + std::to_string(format), 0.5))),
                  body(readText(folder.path("tree" + std::to_string(format)))))
            << "format " << format;
    }
}

TEST_F(ExportConcurrencyTest, ClosingTheCloudDuringAnExportIsSafe) {
    open(treeCloud(), "tree.ktr");
    const std::string path = folder.path("tree.schematic");
    const std::wstring wide(path.begin(), path.end());
    std::thread exporter([&] { exportVoxelModel(id, 1, wide.c_str(), false, 0.5, 1.0); });
    resetQuietly();
    exporter.join();
    EXPECT_EQ(getVoxelProgress(), 2.0f);
    EXPECT_TRUE(pointClouds.empty());
}

}  // namespace
