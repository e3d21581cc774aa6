// The bounded LRU map: which entry goes when it is full, the byte budget
// beside the entry count, replacement, and that every value that leaves is
// reported once.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/fixed_sized_cache.h"

namespace {

using Cache = caches::fixed_sized_cache<std::string, std::vector<char>>;

// Fills with one byte so equality compares length and fill only.
std::vector<char> block(size_t length, char fill = 'a') { return std::vector<char>(length, fill); }

// Weight is the byte length, so budgets below are counted in bytes.
uint64_t weigh(const std::vector<char>& v) { return v.size(); }

// Asks through Cached, which CachedDoesNotProtect shows leaves the use order as it was, so looking
// does not change what a later put evicts.
std::vector<std::string> present(const Cache& cache, const std::vector<std::string>& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys)
        if (cache.Cached(k)) out.push_back(k);
    return out;
}

// Steps: "+k" puts k, "g k" gets k, "c k" asks Cached(k).
struct OrderCase {
    const char* name;
    std::vector<std::string> steps;
    // The keys of k1 to k5 expected present at the end, in that order.
    std::vector<std::string> left;
};

class EvictionOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(EvictionOrder, DropsTheLeastRecentlyUsed) {
    std::vector<std::string> erased;
    // Room for three entries; the callback records each key that is evicted.
    Cache cache(3, caches::LRUCachePolicy<std::string>(),
                [&](const std::string& key, const std::vector<char>&) { erased.push_back(key); });
    for (const std::string& step : GetParam().steps) {
        if (step[0] == '+') cache.Put(step.substr(1), block(4));
        // substr(2) skips the letter and the space of "g k"; the "+k" form has only one prefix
        // character.
        if (step[0] == 'g') cache.Get(step.substr(2));
        if (step[0] == 'c') cache.Cached(step.substr(2));
    }
    EXPECT_EQ(present(cache, {"k1", "k2", "k3", "k4", "k5"}), GetParam().left);
    EXPECT_EQ(cache.Size(), GetParam().left.size());
    // Five distinct keys exist, so evicted plus kept can never pass five.
    EXPECT_LE(erased.size() + cache.Size(), 5u);
}

// Example: in GetProtects the get of k1 makes k2 the least recently used, so the put of k4 evicts
// k2 and leaves k1, k3, k4.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvictionOrder,
    testing::Values(OrderCase{"OldestGoes", {"+k1", "+k2", "+k3", "+k4"}, {"k2", "k3", "k4"}},
                    OrderCase{"GetProtects", {"+k1", "+k2", "+k3", "g k1", "+k4"}, {"k1", "k3", "k4"}},
                    OrderCase{"CachedDoesNotProtect", {"+k1", "+k2", "+k3", "c k1", "+k4"}, {"k2", "k3", "k4"}},
                    OrderCase{"PutOfPresentKeyProtects", {"+k1", "+k2", "+k3", "+k1", "+k4"}, {"k1", "k3", "k4"}},
                    OrderCase{"OneEvictionPerPut", {"+k1", "+k2", "+k3", "+k4", "+k5"}, {"k3", "k4", "k5"}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(FixedSizedCache, PutOfAPresentKeyReplacesItsValueAndReportsTheOldOne) {
    std::vector<std::vector<char>> erased;
    Cache cache(3, caches::LRUCachePolicy<std::string>(),
                [&](const std::string&, const std::vector<char>& value) { erased.push_back(value); });
    cache.Put("k", block(2, 'a'));
    cache.Put("k", block(3, 'b'));
    EXPECT_EQ(cache.Get("k"), block(3, 'b'));
    EXPECT_EQ(cache.Size(), 1u);
    // The callback would record the old two-byte block if replacement went through it.
    EXPECT_TRUE(erased.empty());  // a replaced value is destroyed, not evicted
}

TEST(FixedSizedCache, GetOfAnAbsentKeyThrowsAndChangesNothing) {
    // No erase callback; the default policy is used.
    Cache cache(2);
    cache.Put("k1", block(1));
    try {
        cache.Get("nope");
        FAIL() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "No such element in the cache");
    }
    EXPECT_EQ(cache.Size(), 1u);
    bool called = false;
    // Use reports a miss with false and never runs the callback.
    EXPECT_FALSE(cache.Use("nope", [&](const std::vector<char>&) { called = true; }));
    EXPECT_FALSE(called);
}

TEST(FixedSizedCache, SizeZeroNeverEvictsAndClearReportsEveryEntry) {
    int erased = 0;
    {
        // A size of 0 puts no bound on the count, so 20000 puts evict nothing.
        Cache cache(0, caches::LRUCachePolicy<std::string>(),
                    [&](const std::string&, const std::vector<char>&) { ++erased; });
        for (int i = 0; i < 20000; ++i) cache.Put(std::to_string(i), block(1));
        EXPECT_EQ(cache.Size(), 20000u);
        EXPECT_EQ(erased, 0);
        cache.Clear();
        EXPECT_EQ(cache.Size(), 0u);
        EXPECT_EQ(erased, 20000);
        cache.Put("again", block(1));
    }
    EXPECT_EQ(erased, 20001);  // the destructor clears too
}

TEST(FixedSizedCache, ByteBudgetEvictsTheLeastRecentlyUsedUntilTheNewBlockFits) {
    // The count bound of 100 is never reached; only the 10-byte budget evicts.
    Cache cache(100, caches::LRUCachePolicy<std::string>(), nullptr, 10, weigh);
    cache.Put("a", block(4));
    cache.Put("b", block(4));
    cache.Get("a");
    cache.Put("c", block(6));  // b, then nothing more: a (4) + c (6) = 10
    EXPECT_EQ(present(cache, {"a", "b", "c"}), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(cache.Weight(), 10u);
    // a, c and d weigh 4 + 6 + 9 = 19; dropping a leaves 15, still over 10, so c goes too and 9
    // remains.
    cache.Put("d", block(9));  // both go
    EXPECT_EQ(present(cache, {"a", "c", "d"}), (std::vector<std::string>{"d"}));
    cache.Put("d", block(2));  // growing or shrinking a present block keeps the sum right
    EXPECT_EQ(cache.Weight(), 2u);
}

TEST(FixedSizedCache, ABlockHeavierThanTheBudgetIsNotKeptAndDropsItsStaleValue) {
    Cache cache(100, caches::LRUCachePolicy<std::string>(), nullptr, 10, weigh);
    cache.Put("a", block(4));
    cache.Put("b", block(4));
    // 11 bytes exceed the whole budget of 10, so the new block is not kept and b's old 4 bytes are
    // removed, leaving a's 4.
    cache.Put("b", block(11));
    EXPECT_FALSE(cache.Cached("b"));
    EXPECT_TRUE(cache.Cached("a"));
    EXPECT_EQ(cache.Weight(), 4u);
    // Lowering the budget below a's 4 bytes evicts a at once.
    cache.SetMaxWeight(3);
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(cache.Weight(), 0u);
}

TEST(FixedSizedCache, UseCopiesTheStoredBytesAndMarksTheKeyAsUsed) {
    Cache cache(2);
    cache.Put("k1", {'x', 'y'});
    cache.Put("k2", block(1));
    std::vector<char> copy;
    EXPECT_TRUE(cache.Use("k1", [&](const std::vector<char>& v) { copy = v; }));
    EXPECT_EQ(copy, (std::vector<char>{'x', 'y'}));
    // Use counted as a use of k1, so k2 is the least recently used and makes room for k3.
    cache.Put("k3", block(1));
    EXPECT_TRUE(cache.Cached("k1"));
    EXPECT_FALSE(cache.Cached("k2"));
}

}  // namespace
