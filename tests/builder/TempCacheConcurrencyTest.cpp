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
    // Thread 0 starts with a block large enough to be written in several
    // stages from a helper thread; the others add small blocks meanwhile.
    const int threads = 4, blocksEach = 100, perBlock = 50, large = 150000;
    const unsigned total = threads * blocksEach * perBlock + large - perBlock;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&cache, t] {
            std::vector<double> xyz(3 * large);
            std::vector<char> attributes(5 * large);
            for (int b = 0; b < blocksEach; ++b) {
                const int n = t == 0 && b == 0 ? large : perBlock;
                for (int i = 0; i < n; ++i) {
                    xyz[3 * i] = i, xyz[3 * i + 1] = b, xyz[3 * i + 2] = t;
                    attributes[5 * i] = char(t), attributes[5 * i + 1] = char(b);
                }
                EXPECT_TRUE(cache.addCachePoints(xyz.data(), attributes.data(), n));
            }
        });
    std::thread reader([&cache, total] {
        double box[6];
        for (int k = 0; k < 500; ++k) {
            cache.getCacheBoundingBox(box);
            EXPECT_LE(cache.getCacheCount(), total);
        }
    });
    for (std::thread& w : writers) w.join();
    reader.join();
    ASSERT_EQ(cache.getCacheCount(), total);

    cache.rewindCache();
    const double zero[3] = {0, 0, 0};
    unsigned passed = 0;
    for (int block = 0; block < threads * blocksEach; ++block) {
        bool whole = true;
        EXPECT_TRUE(cache.transferBlock(block, zero, zero, [&](const double* xyz, const char* attributes, int n) {
            for (int i = 0; i < n; ++i)
                whole = whole && xyz[3 * i] == i && attributes[5 * i] == attributes[0] &&
                        attributes[5 * i + 1] == attributes[1] && xyz[3 * i + 2] == attributes[0];
            whole = whole && n == (attributes[0] == 0 && attributes[1] == 0 ? large : perBlock);
            passed += unsigned(n);
            return true;
        }));
        EXPECT_TRUE(whole) << "block " << block;
    }
    EXPECT_EQ(passed, total);
    EXPECT_TRUE(cache.closeTempCache());
}

}  // namespace
