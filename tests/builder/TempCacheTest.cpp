/*
 * Tests the temporary point cache through the global C functions and through a TempCache object.
 * Points go in as numbered blocks of 17-byte records: three floats relative to the first point
 * ever added, then five attribute bytes. The cache also keeps a bounding box in its own axis
 * order. After rewindCache the cache is read-only, and each block is handed to a sink by index,
 * shifted by to minus from. The sink's return decides whether the transfer succeeds. The tests
 * cover empty, cut and partly written files, batching of large blocks, and a cache whose points
 * feed a KTR build that is then opened.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cfloat>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "BuiltCloud.h"
#include "FerroxEngine.h"
#include "builder/TempCache.h"

namespace fs = std::filesystem;

namespace {

// Equal from and to shifts leave the coordinates as they were stored.
const double NO_SHIFT[3] = {0, 0, 0};

// Every batch a transfer hands on, kept whole.
struct Recorder {
    std::vector<int> batches;
    FedPoints points;
    bool accept = true;
    // Each call appends its batch size, so batches shows how a block was split. Returning accept
    // lets a test make the consumer refuse the points.
    TempCache::BatchSink sink() {
        return [this](const double* xyz, const char* attributes, int n) {
            batches.push_back(n);
            points.xyz.insert(points.xyz.end(), xyz, xyz + 3 * n);
            points.attributes.insert(points.attributes.end(), attributes, attributes + 5 * n);
            return accept;
        };
    }
};

// The tag goes in the first attribute byte so blocks can be told apart; for example, line(3, 0, 1)
// gives (0,0,0), (1,2,-0.5) and (2,4,-1).
FedPoints line(int n, double x0, unsigned char tag) {
    FedPoints p;
    const unsigned char a[5] = {tag, 2, 3, 4, 5};
    for (int i = 0; i < n; ++i) p.add(x0 + i, 2.0 * i, -0.5 * i, a);
    return p;
}

bool add(TempCache& cache, const FedPoints& p) {
    return cache.addCachePoints(p.xyz.data(), p.attributes.data(), int(p.size()));
}

TEST(TempCache, StartsEmptyKeepsItsBoundingBoxInItsOwnOrderAndCloseDeletesTheFile) {
    const std::string path = BuiltCloud::tempPath("cache_box.tmp");
    ASSERT_TRUE(createTempCache(BuiltCloud::wide(path).c_str()));
    EXPECT_TRUE(fs::exists(path));
    double box[6];
    getCacheBoundingBox(box);
    EXPECT_EQ(getCacheCount(), 0u);
    for (int a = 0; a < 3; ++a) {
        // The empty box starts inverted, so the first point sets both ends of each axis.
        EXPECT_EQ(box[a], DBL_MAX);
        EXPECT_EQ(box[a + 3], -DBL_MAX);
    }
    const double xyz[6] = {1, 2, 3, 4, 5, 6};
    const char attributes[10] = {};
    ASSERT_TRUE(addCachePoints(xyz, attributes, 2));
    getCacheBoundingBox(box);
    // For (1,2,3) and (4,5,6): min of -z is -6 and max of -z is -3.
    const double expected[6] = {1, -6, 2, 4, -3, 5};  // min x, min -z, min y, max x, max -z, max y
    for (int a = 0; a < 6; ++a) EXPECT_EQ(box[a], expected[a]) << a;
    EXPECT_EQ(getCacheCount(), 2u);
    // Two records of 12 float bytes plus 5 attribute bytes.
    EXPECT_EQ(fs::file_size(path), 34u);
    EXPECT_TRUE(closeTempCache());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(closeTempCache());  // nothing left to close
    EXPECT_EQ(getCacheCount(), 2u);  // kept until the next create
    // With the file closed, adding fails.
    EXPECT_FALSE(addCachePoints(xyz, attributes, 2));
}

TEST(TempCache, RecordsAreFloatsFromTheFirstPointAndComeBackShifted) {
    const std::string path = BuiltCloud::tempPath("cache_records.tmp");
    TempCache cache;
    ASSERT_TRUE(cache.createTempCache(BuiltCloud::wide(path)));
    const unsigned char a[5] = {11, 22, 33, 44, 55};
    FedPoints first, second;
    first.add(10, 20, 30, a);
    second.add(10.5, 20, 29, a);
    ASSERT_TRUE(add(cache, first));
    ASSERT_TRUE(add(cache, second));

    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), 34u);
    float stored[3];
    // Offset 17 is the second record; its floats are 10.5-10, 20-20 and 29-30.
    std::memcpy(stored, bytes.data() + 17, 12);
    EXPECT_EQ(stored[0], 0.5f);
    EXPECT_EQ(stored[1], 0.0f);
    EXPECT_EQ(stored[2], -1.0f);
    EXPECT_EQ(std::memcmp(bytes.data() + 29, a, 5), 0);

    // Points come back shifted by to minus from. Equal shifts return the originals; the second
    // case adds (100, 0, -5), so 10 becomes 110 and 30 becomes 25.
    struct Case {
        double from[3], to[3], expected[2][3];
    } cases[] = {
        {{7, 7, 7}, {7, 7, 7}, {{10, 20, 30}, {10.5, 20, 29}}},
        {{0, 0, 0}, {100, 0, -5}, {{110, 20, 25}, {110.5, 20, 24}}},
    };
    for (const Case& c : cases) {
        // Blocks are read in turn, so each case rewinds to block 0 first.
        cache.rewindCache();
        Recorder r;
        EXPECT_TRUE(cache.transferBlock(0, c.from, c.to, r.sink()));
        EXPECT_TRUE(cache.transferBlock(1, c.from, c.to, r.sink()));
        ASSERT_EQ(r.points.size(), 2u);
        for (int p = 0; p < 2; ++p)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(r.points.xyz[3 * p + k], c.expected[p][k]) << p << "," << k;
        // The second point's attributes start at byte 5.
        EXPECT_EQ(std::memcmp(r.points.attributes.data() + 5, a, 5), 0);
    }
    EXPECT_TRUE(cache.closeTempCache());
}

TEST(TempCache, ALargeBlockGoesOnInBatchesOfAMillionDistinctPoints) {
    TempCache cache;
    ASSERT_TRUE(cache.createTempCache(BuiltCloud::wide(BuiltCloud::tempPath("cache_large.tmp"))));
    // A 2000-wide grid with steps of 0.005 in x and 0.008 in y. The first four attribute bytes
    // hold the index, so order and duplicates show.
    const int n = 2500000;
    std::vector<double> xyz(size_t(3) * n);
    std::vector<char> attributes(size_t(5) * n);
    for (int i = 0; i < n; ++i) {
        xyz[3 * size_t(i)] = i % 2000 * 0.005;
        xyz[3 * size_t(i) + 1] = i / 2000 * 0.008;
        xyz[3 * size_t(i) + 2] = 1.0;
        std::memcpy(&attributes[5 * size_t(i)], &i, 4);
        attributes[5 * size_t(i) + 4] = 7;
    }
    ASSERT_TRUE(cache.addCachePoints(xyz.data(), attributes.data(), n));
    cache.rewindCache();
    Recorder r;
    ASSERT_TRUE(cache.transferBlock(0, NO_SHIFT, NO_SHIFT, r.sink()));
    // Batches hold at most 1,000,000 points: 2,500,000 splits into 1M, 1M and 0.5M.
    EXPECT_EQ(r.batches, (std::vector<int>{1000000, 1000000, 500000}));
    ASSERT_EQ(r.points.size(), size_t(n));
    EXPECT_EQ(r.points.attributes, attributes);  // every point once, in order
    for (size_t k = 0; k < xyz.size(); ++k)
        ASSERT_NEAR(r.points.xyz[k], xyz[k], 1e-5) << k;
}

TEST(TempCache, BlocksAreReadInTurnWhateverTheirSizeOrFate) {
    TempCache cache;
    ASSERT_TRUE(cache.createTempCache(BuiltCloud::wide(BuiltCloud::tempPath("cache_blocks.tmp"))));
    // The empty block takes index 0, so the later blocks are 1 and 2.
    ASSERT_TRUE(cache.addCachePoints(nullptr, nullptr, 0));  // an empty block is still a block
    ASSERT_TRUE(add(cache, line(3, 0, 1)));
    ASSERT_TRUE(add(cache, line(2, 50, 2)));
    EXPECT_EQ(cache.getCacheCount(), 5u);
    cache.rewindCache();
    Recorder r;
    EXPECT_TRUE(cache.transferBlock(0, NO_SHIFT, NO_SHIFT, r.sink()));
    EXPECT_TRUE(r.batches.empty());  // nothing read, nothing passed
    // Index 3 is past the last block and -1 is before the first; both fail.
    EXPECT_FALSE(cache.transferBlock(3, NO_SHIFT, NO_SHIFT, r.sink()));
    EXPECT_FALSE(cache.transferBlock(-1, NO_SHIFT, NO_SHIFT, r.sink()));
    r.accept = false;  // a build that refuses the points still consumes the block
    // The refusal makes transferBlock fail, yet the block is consumed, so block 2 follows.
    EXPECT_FALSE(cache.transferBlock(1, NO_SHIFT, NO_SHIFT, r.sink()));
    r.accept = true;
    EXPECT_TRUE(cache.transferBlock(2, NO_SHIFT, NO_SHIFT, r.sink()));
    // The empty block passed nothing, so only 3 and 2 appear.
    EXPECT_EQ(r.batches, (std::vector<int>{3, 2}));
    // Index 9 is the x of the fourth point, the first of line(2, 50, 2); attributes[15] is its
    // tag.
    EXPECT_EQ(r.points.xyz[9], 50.0);
    EXPECT_EQ(r.points.attributes[15], 2);
    EXPECT_FALSE(cache.addCachePoints(nullptr, nullptr, 0));  // rewound: read-only
    EXPECT_EQ(cache.getCacheCount(), 5u);
}

TEST(TempCache, ACutFileHandsOnOnlyWholeRecordsAndNoStaleOnes) {
    const std::string path = BuiltCloud::tempPath("cache_cut.tmp");
    TempCache cache;
    ASSERT_TRUE(cache.createTempCache(BuiltCloud::wide(path)));
    ASSERT_TRUE(add(cache, line(5, 0, 1)));
    ASSERT_TRUE(add(cache, line(5, 100, 2)));
    cache.rewindCache();
    Recorder r;
    ASSERT_TRUE(cache.transferBlock(0, NO_SHIFT, NO_SHIFT, r.sink()));  // fills the batch with block 0
    // Five records of block 0, two of block 1, then 9 bytes of a third.
    fs::resize_file(path, 7 * 17 + 9);  // two whole records of block 1, then part of one
    // The cut record fails the transfer, yet the two whole records are still passed on.
    EXPECT_FALSE(cache.transferBlock(1, NO_SHIFT, NO_SHIFT, r.sink()));
    EXPECT_EQ(r.batches, (std::vector<int>{5, 2}));
    // The x of the sixth and seventh points: 100 and 101, not values left from earlier reads.
    EXPECT_EQ(r.points.xyz[15], 100.0);
    EXPECT_EQ(r.points.xyz[18], 101.0);
    EXPECT_EQ(r.points.attributes[5 * 6], 2);
}

TEST(TempCache, CachesThatCannotBeWrittenCountNothing) {
    // No file: the folder does not exist.
    EXPECT_FALSE(createTempCache(L"/nonexistent-folder-of-ktr-tests/cache.tmp"));
    const FedPoints p = line(3, 0, 1);
    // With no open file, adding fails and the count stays 0, transfer fails, close still succeeds,
    // and a null path is refused.
    EXPECT_FALSE(addCachePoints(p.xyz.data(), p.attributes.data(), 3));
    EXPECT_EQ(getCacheCount(), 0u);
    EXPECT_FALSE(transferCachePoints(0, NO_SHIFT, NO_SHIFT));
    EXPECT_TRUE(closeTempCache());
    EXPECT_FALSE(createTempCache(nullptr));

    // A write that fails half-way: the file goes back to the points counted.
    const std::string path = BuiltCloud::tempPath("cache_full.tmp");
    TempCache cache;
    ASSERT_TRUE(cache.createTempCache(BuiltCloud::wide(path)));
    ASSERT_TRUE(add(cache, line(3, 0, 1)));
    double boxBefore[6], boxAfter[6];
    cache.getCacheBoundingBox(boxBefore);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // 100,000 records need 1,700,000 bytes, far past the 100,000-byte limit.
    small.rlim_cur = 100000;  // the write of 100,000 records stops part-way
    // Ignoring SIGXFSZ makes the oversized write fail instead of ending the process. Both the
    // limit and the handler are restored right after.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool added = add(cache, line(100000, 1000, 9));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(added);
    EXPECT_EQ(cache.getCacheCount(), 3u);
    // The file is cut back to 3 whole records, and the box ignores the failed block.
    EXPECT_EQ(fs::file_size(path), 3u * 17);
    cache.getCacheBoundingBox(boxAfter);
    EXPECT_EQ(std::memcmp(boxBefore, boxAfter, sizeof boxBefore), 0);
    ASSERT_TRUE(add(cache, line(2, 50, 2)));  // the next block lines up again
    cache.rewindCache();
    Recorder r;
    EXPECT_TRUE(cache.transferBlock(0, NO_SHIFT, NO_SHIFT, r.sink()));
    EXPECT_TRUE(cache.transferBlock(1, NO_SHIFT, NO_SHIFT, r.sink()));
    ASSERT_EQ(r.points.size(), 5u);
    // The fourth point is the first of line(2, 50, 2), so no part of the failed block lies in
    // between.
    EXPECT_EQ(r.points.xyz[9], 50.0);
}

TEST(TempCache, TransferredPointsBuildAFileThatOpensWithEveryPoint) {
    const std::string cachePath = BuiltCloud::tempPath("cache_build.tmp");
    const std::string out = BuiltCloud::tempPath("cache_build.ktr");
    ASSERT_TRUE(createTempCache(BuiltCloud::wide(cachePath).c_str()));
    const int n = 2500000, blocks[3] = {1000000, 1000000, 500000};
    std::vector<double> xyz(size_t(3) * n);
    std::vector<char> attributes(size_t(5) * n, 9);
    for (int i = 0; i < n; ++i) {
        // Roughly x 500 to 510, y 200 to 210 and z 30 to 31.5.
        xyz[3 * size_t(i)] = 500 + i % 2000 * 0.005;
        xyz[3 * size_t(i) + 1] = 200 + i / 2000 * 0.008;
        xyz[3 * size_t(i) + 2] = 30 + (i % 7) * 0.25;
    }
    // first advances by each block's size: 0, 1,000,000, then 2,000,000.
    for (int b = 0, first = 0; b < 3; first += blocks[b++])
        ASSERT_TRUE(addCachePoints(&xyz[3 * size_t(first)], &attributes[5 * size_t(first)], blocks[b]));
    double box[6];
    getCacheBoundingBox(box);
    // The cache box (min x, min -z, min y, max x, max -z, max y) is turned into min x, min y, min
    // z, max x, max y, max z. min z is -(max -z) and max z is -(min -z).
    const double bounds[6] = {box[0], box[2], -box[4], box[3], box[5], -box[1]};
    ASSERT_TRUE(createKTR(BuiltCloud::wide(out).c_str(), bounds, (long long)getCacheCount(), 0, 0));
    rewindCache();
    for (int b = 0; b < 3; ++b) EXPECT_TRUE(transferCachePoints(b, NO_SHIFT, NO_SHIFT));
    // Progress 0 counts the points fed, so all 2,500,000 transferred points reached the build.
    EXPECT_EQ(getKTRProgress(0), n);
    indexKTR(0, 0.0001, 0, 0.001);
    // The build runs as a job; the file is opened only after it ends.
    BuiltCloud::waitForBuild();
    EXPECT_TRUE(closeTempCache());
    EXPECT_FALSE(fs::exists(cachePath));
    BuiltCloud built(out);
    ASSERT_TRUE(built.opened());
    // Both counts equal n, so the build lost and duplicated no point.
    EXPECT_EQ(built.headerPointCount(), n);
    EXPECT_EQ(built.sumOfNodeCounts(), n);
    EXPECT_TRUE(built.pointsInsideBoxes(1e-3));
}

}  // namespace
