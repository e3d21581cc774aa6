// Eight threads putting, reading and checking overlapping keys of one small
// cache: every value read is whole (the bytes a put stored, with their
// length), and the bounds hold throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/fixed_sized_cache.h"

namespace {

using Cache = caches::fixed_sized_cache<std::wstring, std::vector<char>>;

// A block whose every byte and length follow from its key and version.
std::vector<char> blockFor(int key, int version) {
    // Length runs from 16 to 63 bytes and every byte is the same fill, so one block tells its key
    // and version apart: key 3, version 5 gives 16 + 8 % 48 = 24 bytes, each of value 3 * 7 + 5 =
    // 26.
    return std::vector<char>(size_t(16 + (key + version) % 48), static_cast<char>(key * 7 + version));
}

// Tries all 64 versions a put can store, because the put below uses (i / 4) % 64; a value that is
// none of them mixes bytes or length from different puts.
bool isWhole(int key, const std::vector<char>& v) {
    for (int version = 0; version < 64; ++version)
        if (v == blockFor(key, version)) return true;
    return false;
}

TEST(FixedSizedCacheConcurrency, EightThreadsOnOverlappingKeysSeeOnlyWholeBlocks) {
    // Fourteen keys can never reach 24 entries, but 14 blocks of up to 63 bytes can reach 882
    // bytes, so only the 600-byte budget forces evictions here.
    constexpr uint64_t MAX_ENTRIES = 24, BUDGET = 600;
    // No erase callback; the weigher makes weight the block's byte length.
    Cache cache(MAX_ENTRIES, caches::LRUCachePolicy<std::wstring>(), nullptr, BUDGET,
                [](const std::vector<char>& v) { return uint64_t(v.size()); });
    std::atomic<int> torn{0}, overBound{0}, hits{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own seed, so its sequence of keys and actions is the same on
            // every run.
            uint32_t seed = 12345u + uint32_t(t);
            for (int i = 0; i < 4000; ++i) {
                seed = seed * 1664525u + 1013904223u;
                // seed >> 8 is below 2^24, so the cast stays non-negative and the key is 0 to 13.
                const int key = int(seed >> 8) % 14;
                const std::wstring name = L"cloud_" + std::to_wstring(key);
                switch ((seed >> 24) % 4) {
                case 0:
                    cache.Put(name, blockFor(key, (i / 4) % 64));
                    break;
                case 1:
                    // The check runs inside Use on the stored value itself, and hits counts the
                    // calls that found the key.
                    if (cache.Use(name, [&](const std::vector<char>& v) { torn += !isWhole(key, v); })) ++hits;
                    break;
                case 2:
                    try {
                        // Get of an evicted or never-put key throws, which is expected here and
                        // not a failure.
                        torn += !isWhole(key, cache.Get(name));
                    } catch (const std::range_error&) {
                    }
                    break;
                default:
                    cache.Cached(name);
                    // Size and Weight are read one after the other while other threads keep
                    // putting.
                    overBound += cache.Size() > MAX_ENTRIES || cache.Weight() > BUDGET;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(overBound.load(), 0);
    // Without any hit, the torn check would pass without having checked a single value.
    EXPECT_GT(hits.load(), 0);
    EXPECT_LE(cache.Size(), MAX_ENTRIES);
}

}  // namespace
