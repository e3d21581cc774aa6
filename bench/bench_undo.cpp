// Undo history costs on one cloud of about 10 million points (511 nodes of
// 19,570), version 17, all in one run:
//  - recording a paint step (every node's stored bytes appended to the
//    backup file, then the file closed) against a plain write of the same
//    number of bytes from memory to a file in the same folder, closed;
//  - an undo of that step, once every node was changed (the blocks read
//    back and written into the cloud, the inverse recorded) against the
//    recording.
// Each figure is the median of several runs (the machine is shared).
// Targets: recording <= 2 x plain write; undo <= 2 x recording.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "edit/HistoryTracker.h"
#include "support/BenchFixtures.h"
#include "support/LoadFixtures.h"
#include "support/NodeEdits.h"
#include "support/TempFile.h"
#include "support/TempFolder.h"
#include "tree/KTRNode.h"

namespace {

constexpr int RUNS = 5;
constexpr int NODES = 511;
constexpr int POINTS_PER_NODE = 19570;

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

KtrFixtureWriter cloud() {
    const double box[6] = {0, 0, 0, 400, 200, 100};
    return LoadFixtures::completeTree(17, box, NODES, [](KtrFixtureWriter::Node& node, int index, const double b[6]) {
        node.points.resize(POINTS_PER_NODE);
        for (int i = 0; i < POINTS_PER_NODE; ++i) {
            KtrFixtureWriter::Point& p = node.points[size_t(i)];
            p.x = (b[3] - b[0]) * (i + 0.5) / POINTS_PER_NODE;
            p.y = (b[4] - b[1]) * ((i * 7919 % POINTS_PER_NODE) + 0.5) / POINTS_PER_NODE;
            p.z = (b[5] - b[2]) * ((i * 104729 % POINTS_PER_NODE) + 0.5) / POINTS_PER_NODE;
            p.r = uint8_t(i);
            p.g = uint8_t(index);
            p.intensity = 100;
        }
    });
}

// The snapshots of a paint: every node records itself, on the processing
// pool as a paint's jobs do.
void recordAllNodes(int id, const std::wstring& folder) {
    startHistoryRecording(folder.c_str(), 2);
    ThreadPool& pool = PointNodes::processingPool;
    for (int n = 0; n < NODES; ++n) {
        KTRNode* node = LoadFixtures::node(id, n);
        pool.AddJob([node] { node->historySnapshot(); });
    }
    pool.WaitAll();
    stopHistoryRecording();
}

}  // namespace

int main(int argc, char** argv) {
    ProgramArguments(argc, argv, "(no arguments)").atMost(0);
    TempFile file("bench_undo.ktr", cloud().bytes());
    TempFolder folder;
    std::printf("Loading..\n");
    const int id = loadPointCloudFile(file.widePath().c_str());
    if (id < 0) return 1;
    long long bytes = 0;
    for (int n = 0; n < NODES; ++n) bytes += LoadFixtures::node(id, n)->getDiskSize();
    std::vector<unsigned char> memory(size_t(bytes), 7);

    std::vector<double> plain, record, undone;
    for (int run = 0; run < RUNS; ++run) {
        auto start = Clock::now();
        {
            std::FILE* out = std::fopen((folder.path() + "/plain").c_str(), "wb");
            std::fwrite(memory.data(), 1, memory.size(), out);
            std::fclose(out);
        }
        plain.push_back(ms(start));
        std::remove((folder.path() + "/plain").c_str());

        start = Clock::now();
        recordAllNodes(id, folder.widePath());
        record.push_back(ms(start));

        // Every node changed after its snapshot, as the paint would have
        // changed it (untimed): an undo of nodes still in their recorded
        // state writes nothing.
        for (int n = 0; n < NODES; ++n) NodeEdits::paint(*LoadFixtures::node(id, n), uint8_t(run), 1, 2);
        LoadFixtures::node(id, 0)->finishEdit();

        start = Clock::now();
        undo();
        NodeEdits::settle();
        undone.push_back(ms(start));
        clearHistory();
    }
    const double p = BenchFixtures::median(plain), r = BenchFixtures::median(record), u = BenchFixtures::median(undone);
    std::printf("points %d, backup bytes %lld, runs %d (medians; shared machine)\n", NODES * POINTS_PER_NODE, bytes,
                RUNS);
    std::printf("plain write of the same bytes: %.1f ms\n", p);
    std::printf("recording a paint step:        %.1f ms  (%.2f x plain write; target <= 2)\n", r, r / p);
    std::printf("undo of that step:             %.1f ms  (%.2f x recording; target <= 2)\n", u, u / r);
    closePointCloud(id);
    shutdownEngine();
    return 0;
}
