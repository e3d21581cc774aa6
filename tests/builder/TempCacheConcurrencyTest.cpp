#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "builder/TempCache.h"
#include "support/TempFile.h"

namespace {

// Host threads adding blocks at once, while others read the count and the
// box: every block must reach the file whole, its records side by side.
TEST(TempCacheConcurrency, BlocksFromManyThreadsStayWhole) {
    TempFile file("cache_threads.tmp", {});
    TempCache cache;
    ASSERT_TRUE(cache.createTempCache(file.widePath()));
    const int threads = 4, blocksEach = 100, perBlock = 50;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&cache, t] {
            std::vector<double> xyz(3 * perBlock);
            std::vector<char> attributes(5 * perBlock);
            for (int b = 0; b < blocksEach; ++b) {
                for (int i = 0; i < perBlock; ++i) {
                    xyz[3 * i] = i, xyz[3 * i + 1] = b, xyz[3 * i + 2] = t;
                    attributes[5 * i] = char(t), attributes[5 * i + 1] = char(b);
                }
                EXPECT_TRUE(cache.addCachePoints(xyz.data(), attributes.data(), perBlock));
            }
        });
    std::thread reader([&cache] {
        double box[6];
        for (int k = 0; k < 500; ++k) {
            cache.getCacheBoundingBox(box);
            EXPECT_LE(cache.getCacheCount(), unsigned(threads * blocksEach * perBlock));
        }
    });
    for (std::thread& w : writers) w.join();
    reader.join();
    ASSERT_EQ(cache.getCacheCount(), unsigned(threads * blocksEach * perBlock));

    cache.rewindCache();
    const double zero[3] = {0, 0, 0};
    for (int block = 0; block < threads * blocksEach; ++block) {
        bool whole = true;
        EXPECT_TRUE(cache.transferBlock(block, zero, zero, [&](const double* xyz, const char* attributes, int n) {
            for (int i = 0; i < n; ++i)
                whole = whole && xyz[3 * i] == i && attributes[5 * i] == attributes[0] &&
                        attributes[5 * i + 1] == attributes[1] && xyz[3 * i + 2] == attributes[0];
            return n == perBlock;
        }));
        EXPECT_TRUE(whole) << "block " << block;
    }
    EXPECT_TRUE(cache.closeTempCache());
}

}  // namespace
