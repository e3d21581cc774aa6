#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "builder/KTRCreator.h"
#include "builder/KTRTreeDataNode.h"
#include "core/EnginePools.h"
#include "core/ThreadPool.h"
#include "support/PoolBlocker.h"
#include "support/SyntheticCloud.h"
#include "support/TempFile.h"
#include "support/TestTime.h"

namespace fs = std::filesystem;

namespace {

void feed(const SyntheticCloud& cloud, int threads) {
    cloud.feed(threads, [](const double* xyz, const char* attributes, int n) { EXPECT_TRUE(addPoints(xyz, attributes, n)); });
}

// Class histogram of every point in the file, read through the engine.
std::map<int, long long> classesInFile(const std::wstring& path, long long* total) {
    std::map<int, long long> classes;
    int id = loadPointCloudFile(path.c_str());
    EXPECT_GE(id, 0);
    *total = getPointCount(id);
    for (int i = 0; i < getNodeCount(id); ++i) {
        int n = getNodePointCount(id, i);
        std::vector<double> xyz(size_t(n) * 3);
        std::vector<unsigned char> attributes(size_t(n) * 5);
        EXPECT_EQ(getNodePoints(xyz.data(), attributes.data(), id, i, false), n);
        for (int p = 0; p < n; ++p) ++classes[attributes[size_t(p) * 5 + 4]];
    }
    closePointCloud(id);
    return classes;
}

TEST(BuildConcurrency, FourThreadsFeedOneBuildAndNoPointIsLost) {
    SyntheticCloud cloud(SyntheticCloud::Kind::Buildings, 120000, 200.0, 11);
    TempFile out("four.ktr", {});
    ASSERT_TRUE(createKTR(out.widePath().c_str(), cloud.bounds(), cloud.count(), 0, 0));
    feed(cloud, 4);
    EXPECT_EQ(getKTRProgress(0), cloud.count());
    indexKTR(0, 0.0001, 0, 1);
    ktrCache.WaitAll();
    long long total = 0;
    std::map<int, long long> classes = classesInFile(out.widePath(), &total);
    EXPECT_EQ(total, cloud.count());
    std::map<int, long long> fed;
    std::vector<double> xyz(3);
    std::vector<char> attributes(5);
    for (int64_t i = 0; i < cloud.count(); ++i) {
        cloud.generate(i, 1, xyz.data(), attributes.data());
        ++fed[attributes[4]];
    }
    EXPECT_EQ(classes, fed);
}

TEST(BuildConcurrency, CancelAndCreateDuringTheCompileWaitForItToStop) {
    SyntheticCloud cloud(SyntheticCloud::Kind::DenseVolume, 60000, 10.0, 5);
    for (int round = 0; round < 2; ++round) {
        TempFile out("cancel.ktr", {}), next("after.ktr", {});
        const std::string& path = out.path();
        ASSERT_TRUE(createKTR(out.widePath().c_str(), cloud.bounds(), cloud.count(), round, 0));
        feed(cloud, 2);
        // Every compile worker held: the compile is caught with its child
        // jobs queued.
        PoolBlocker gate(TreeBuilder::processingPool);
        indexKTR(0, 0.0001, 0, 1);
        while (getKTRProgress(2) != 1) std::this_thread::yield();
        std::atomic<bool> returned{false};
        std::thread host([&] {
            if (round == 0)
                cancelKTR();
            else
                EXPECT_TRUE(createKTR(next.widePath().c_str(), cloud.bounds(), 10, 0, 0));
            returned = true;
        });
        // The host call is seen waiting for the held compile, and has not
        // returned while the compile cannot stop.
        EXPECT_TRUE(TestTime::waitUntil([] { return ktrCreator.writersWaitingForJob() == 1; },
                                        std::chrono::seconds(10)));
        EXPECT_FALSE(returned.load());
        gate.release();
        host.join();
        // The abandoned build is gone: no scratch file, nothing written.
        EXPECT_FALSE(fs::exists(path + ".scratch"));
        EXPECT_EQ(fs::file_size(path), 0u);
        ktrCache.WaitAll();
        EXPECT_EQ(getKTRProgress(2), 0);
        EXPECT_EQ(getKTRProgress(3), 0);  // abandoned by the host, not failed
        cancelKTR();  // the second round's new build goes before its file
    }
}

// A writer that ends a build (cancelKTR, a new createKTR, the index job's
// seal) while four threads feed it: every feeder stops within a batch of
// points and returns false, so the writer waits a fraction of a second,
// not for the rest of the feeding.
TEST(BuildConcurrency, WritersDoNotWaitForFeedingThreads) {
    using Clock = std::chrono::steady_clock;
    SyntheticCloud cloud(SyntheticCloud::Kind::DenseVolume, 1 << 20, 10.0, 9);
    std::vector<double> xyz(size_t(3 * cloud.count()));
    std::vector<char> attributes(size_t(5 * cloud.count()));
    cloud.generate(0, cloud.count(), xyz.data(), attributes.data());
    const char* writers[] = {"cancelKTR", "createKTR", "indexKTR"};
    for (int writer = 0; writer < 3; ++writer) {
        TempFile out("feeding.ktr", {}), next("next.ktr", {});
        ASSERT_TRUE(createKTR(out.widePath().c_str(), cloud.bounds(), cloud.count(), 0, 0));
        std::atomic<int> started{0};
        // A feeder whose call ended just before the writer came would feed
        // the next build as a host may; only calls in flight are measured.
        std::atomic<bool> ending{false};
        const auto giveUp = Clock::now() + std::chrono::seconds(8);
        std::vector<std::thread> feeders;
        for (int t = 0; t < 4; ++t)
            feeders.emplace_back([&] {
                ++started;
                while (!ending && Clock::now() < giveUp &&
                       addPoints(xyz.data(), attributes.data(), int(cloud.count()))) {
                }
            });
        // The writer comes while the feeders are inside their calls: some
        // batches of each call have gone in.
        while (started.load() < 4) std::this_thread::yield();
        EXPECT_TRUE(TestTime::waitUntil([] { return getKTRProgress(0) >= 4 * 65536; }, std::chrono::seconds(8)));
        ending = true;
        const auto begin = Clock::now();
        if (writer == 0) cancelKTR();
        if (writer == 1) EXPECT_TRUE(createKTR(next.widePath().c_str(), cloud.bounds(), 10, 0, 0));
        if (writer == 2) indexKTR(0, 0.0001, 0, 1);
        for (std::thread& f : feeders) f.join();
        const auto waited = Clock::now() - begin;
        EXPECT_LT(waited, TestTime::scaled(std::chrono::seconds(2)))
            << writers[writer] << ": " << std::chrono::duration<double>(waited).count() << " s";
        ktrCache.WaitAll();
        EXPECT_EQ(getKTRProgress(2), 0) << writers[writer];
        cancelKTR();
    }
}

TEST(BuildConcurrency, AnIndexJobThatStartsLateLeavesTheNextBuildAlone) {
    // createKTR right after indexKTR often runs before the index job has
    // started: that job belongs to the discarded build and must neither
    // seal nor compile the new one.
    SyntheticCloud cloud(SyntheticCloud::Kind::Terrain, 2000, 50.0, 3);
    std::vector<double> xyz(3 * 2000);
    std::vector<char> attributes(5 * 2000);
    cloud.generate(0, 2000, xyz.data(), attributes.data());
    for (int round = 0; round < 5; ++round) {
        TempFile first("late_a.ktr", {}), second("late_b.ktr", {});
        ASSERT_TRUE(createKTR(first.widePath().c_str(), cloud.bounds(), 2000, 0, 0));
        ASSERT_TRUE(addPoints(xyz.data(), attributes.data(), 2000));
        indexKTR(0, 0.0001, 0, 1);
        ASSERT_TRUE(createKTR(second.widePath().c_str(), cloud.bounds(), 2000, 0, 0));
        ktrCache.WaitAll();
        EXPECT_TRUE(addPoints(xyz.data(), attributes.data(), 2000)) << round;
        EXPECT_TRUE(fs::exists(second.path() + ".scratch")) << round;
        // The old build either finished before the new one was created or
        // was discarded unfinished; it is never left half-written.
        if (fs::file_size(first.path()) != 0) {
            const int id = loadPointCloudFile(first.widePath().c_str());
            EXPECT_GE(id, 0) << round;
            if (id >= 0) {
                EXPECT_EQ(getPointCount(id), 2000) << round;
                closePointCloud(id);
            }
        }
        cancelKTR();
    }
}

// The point count in the header of the file at path; 0 before a header.
long long headerPointCount(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char header[20] = {};
    if (!in.read(header, sizeof header)) return 0;
    long long count;
    std::memcpy(&count, header + 12, sizeof count);
    return count;
}

// Free memory scattered through the heap of a host thread other than the
// one that drives the build, as a host leaves it after a while: giving it
// back to the system (the end of a build does) takes a while, and does not
// hold up the driving thread's own allocations. Half of the blocks stay
// held, so the freed ones cannot merge into one piece at the top of the
// heap that free() would return by itself.
class HeapHoles {
public:
    HeapHoles() {
        std::thread([this] {
            constexpr size_t BLOCK = 16 << 10, BLOCKS = 1024;  // 16 MB, half of it freed
            for (size_t i = 0; i < BLOCKS; ++i) {
                char* block = static_cast<char*>(std::malloc(BLOCK));
                std::memset(block, 1, BLOCK);
                if (i % 2) held.push_back(block);
                else freed.push_back(block);
            }
            for (char* block : freed) std::free(block);
        }).join();
    }
    ~HeapHoles() {
        for (char* block : held) std::free(block);
    }
    HeapHoles(const HeapHoles&) = delete;
    HeapHoles& operator=(const HeapHoles&) = delete;

private:
    std::vector<char*> held, freed;
};

// A host that waits until a build has ended by every sign it can see (the
// stage back at 0, no scratch file, the header written) and at once starts
// the next build must have that build's indexKTR taken, however long the
// ended job is still busy giving memory back. Every other build ends with
// much scattered free memory to give back, and the build after it starts
// within moments of its visible end.
TEST(BuildConcurrency, BackToBackBuildsAreAllIndexed) {
    const SyntheticCloud cloud(SyntheticCloud::Kind::DenseVolume, 5000, 10.0, 5);
    std::vector<double> xyz(size_t(3 * cloud.count()));
    std::vector<char> attributes(size_t(5 * cloud.count()));
    cloud.generate(0, cloud.count(), xyz.data(), attributes.data());
    TempFile out("back_to_back.ktr", {});
    const std::string scratch = out.path() + ".scratch";
    // Kept to the end: freeing a block waits for its heap while that is
    // being given back, and the next build would only start after it.
    std::vector<std::unique_ptr<HeapHoles>> holes;
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(createKTR(out.widePath().c_str(), cloud.bounds(), cloud.count(), round % 2, 0));
        ASSERT_TRUE(addPoints(xyz.data(), attributes.data(), int(cloud.count())));
        if (round % 2 == 0) holes.push_back(std::make_unique<HeapHoles>());
        indexKTR(0, 0.0001, 0, 1);
        while (getKTRProgress(2) != 0 || fs::exists(scratch) || headerPointCount(out.path()) == 0) {
            // Nothing pending on the pool (looked at first) while the
            // scratch file is still there: no job ever took the build.
            const bool poolIdle = ktrCache.getPendingCount() == 0;
            ASSERT_FALSE(poolIdle && fs::exists(scratch) && getKTRProgress(2) == 0)
                << "the indexKTR of round " << round << " was ignored";
            std::this_thread::yield();
        }
        EXPECT_EQ(getKTRProgress(3), 0) << round;
    }
}

}  // namespace

// The compile never waits for a worker it cannot have: with the pool taking
// no jobs it runs on the calling thread, in full; when the pool drops the
// jobs it queued, unrun, it ends as aborted instead of waiting for them.
TEST(BuildConcurrency, CompileEndsWhenThePoolTakesNoJobsOrDropsThem) {
    SyntheticCloud cloud(SyntheticCloud::Kind::DenseVolume, 100000, 10.0, 3);
    std::vector<double> xyz(size_t(3 * cloud.count()));
    std::vector<char> attributes(size_t(5 * cloud.count()));
    cloud.generate(0, cloud.count(), xyz.data(), attributes.data());
    ThreadPool& pool = TreeBuilder::processingPool;
    for (bool dropped : {false, true}) {
        TempFile out("pool.ktr", {});
        auto root = std::make_unique<KTRTreeDataNode>(cloud.bounds(), out.widePath(), cloud.count(), false);
        long long accepted = 0;
        for (int64_t i = 0; i < cloud.count(); ++i) {
            KTRPoint p;
            p.x = xyz[size_t(3 * i)], p.y = xyz[size_t(3 * i + 1)], p.z = xyz[size_t(3 * i + 2)];
            accepted += root->addPoint(p);
        }
        ASSERT_FALSE(root->isLeaf());
        std::atomic<long long> progress{0};
        if (!dropped) {
            pool.accepting = false;
            root->compile(0, 0.0001, 0, &progress);
            pool.accepting = true;
            EXPECT_FALSE(root->isAborted());
            EXPECT_EQ(progress.load(), accepted);
            EXPECT_EQ(root->getTotalPointCount(), accepted);
        } else {
            PoolBlocker gate(pool);
            std::thread compiling([&] { root->compile(0, 0.0001, 0, &progress); });
            while (pool.getPendingCount() == gate.blockingJobs()) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the job is the pool's alone
            pool.ClearAll();
            compiling.join();
            EXPECT_TRUE(root->isAborted());
            EXPECT_EQ(progress.load(), 0);
        }
    }
}
