#pragma once
// A bounded map from keys to values that drops entries by its replacement
// policy when it is full. It is bounded twice: by a number of entries and,
// when given a weigher, by the sum of the entries' weights (bytes). The
// cache owns its values; a value leaves (and is destroyed) on eviction,
// replacement, Clear and destruction, and the on-erase callback hears of
// each one first.
//
// A value is never handed out by reference: Get returns a copy, and Use runs
// a caller's function on the value while the lock is held, so that no other
// thread's Put can free what a caller is reading (look-up, use mark and copy
// are one locked step).
//
// Threads: every public operation takes `lock` for its whole run; the lock
// is not recursive, so the weigher, the callback and a Use function must not
// call back into the cache.

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/LRUCachePolicy.h"

namespace caches {

template <typename Key, typename Value, template <typename> class Policy = LRUCachePolicy>
class fixed_sized_cache {
public:
    using OnErase = std::function<void(const Key& key, const Value& value)>;
    using Weigher = std::function<uint64_t(const Value& value)>;

    // maxSize and maxWeight of 0 stand for no limit.
    explicit fixed_sized_cache(uint64_t maxSize, const Policy<Key>& policy = Policy<Key>(), OnErase onErase = nullptr,
                               uint64_t maxWeight = 0, Weigher weigher = nullptr)
        : policy(policy),
          maxSize(maxSize == 0 ? std::numeric_limits<uint64_t>::max() : maxSize),
          maxWeight(maxWeight == 0 ? std::numeric_limits<uint64_t>::max() : maxWeight),
          onErase(std::move(onErase)),
          weigher(std::move(weigher)) {}

    ~fixed_sized_cache() { Clear(); }
    fixed_sized_cache(const fixed_sized_cache&) = delete;
    fixed_sized_cache& operator=(const fixed_sized_cache&) = delete;

    // Adds or replaces the entry; the key becomes the most recently used. A
    // value heavier than the whole weight budget is not kept (and a present
    // entry of the key goes, so that no stale value outlives the put).
    void Put(const Key& key, Value value) {
        std::lock_guard<std::mutex> guard(lock);
        const uint64_t weight = weigh(value);
        const auto found = entries.find(key);
        if (weight > maxWeight) {
            if (found != entries.end()) Erase(key);
            return;
        }
        if (found == entries.end()) {
            while (!entries.empty() && (entries.size() + 1 > maxSize || totalWeight + weight > maxWeight)) {
                const Key candidate = policy.ReplCandidate();
                Erase(candidate);
            }
            Insert(key, std::move(value), weight);
        } else {
            Update(found, std::move(value), weight);
            while (totalWeight > maxWeight) {
                const Key candidate = policy.ReplCandidate();
                Erase(candidate);
            }
        }
    }

    // A copy of the value; marks the key as used. Throws std::range_error
    // for an absent key.
    Value Get(const Key& key) const {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = entries.find(key);
        if (found == entries.end()) throw std::range_error("No such element in the cache");
        policy.Touch(key);
        return found->second.value;
    }

    // Runs use(value) under the lock and marks the key as used; false, with
    // use not called, for an absent key.
    template <typename Fn>
    bool Use(const Key& key, Fn&& use) const {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = entries.find(key);
        if (found == entries.end()) return false;
        policy.Touch(key);
        use(static_cast<const Value&>(found->second.value));
        return true;
    }

    // Whether the key is present; not a use.
    bool Cached(const Key& key) const {
        std::lock_guard<std::mutex> guard(lock);
        return entries.find(key) != entries.end();
    }

    void Clear() {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& entry : entries) {
            policy.Erase(entry.first);
            if (onErase) onErase(entry.first, entry.second.value);
        }
        entries.clear();
        totalWeight = 0;
    }

    uint64_t Size() const {
        std::lock_guard<std::mutex> guard(lock);
        return entries.size();
    }

    uint64_t Weight() const {
        std::lock_guard<std::mutex> guard(lock);
        return totalWeight;
    }

    // Changes the weight budget (0: no limit), dropping the least recently
    // used entries until the rest fit.
    void SetMaxWeight(uint64_t weightBudget) {
        std::lock_guard<std::mutex> guard(lock);
        maxWeight = weightBudget == 0 ? std::numeric_limits<uint64_t>::max() : weightBudget;
        while (totalWeight > maxWeight) {
            const Key candidate = policy.ReplCandidate();
            Erase(candidate);
        }
    }

private:
    struct Entry {
        Value value;
        uint64_t weight;
    };
    using Entries = std::unordered_map<Key, Entry>;

    uint64_t weigh(const Value& value) const { return weigher ? weigher(value) : 0; }

    // The three below run only while Put (or SetMaxWeight) holds the lock.
    void Erase(const Key& key) {
        const auto found = entries.find(key);
        if (found == entries.end()) return;
        policy.Erase(key);
        if (onErase) onErase(found->first, found->second.value);
        totalWeight -= found->second.weight;
        entries.erase(found);
    }

    void Insert(const Key& key, Value value, uint64_t weight) {
        policy.Insert(key);
        entries.emplace(key, Entry{std::move(value), weight});
        totalWeight += weight;
    }

    void Update(typename Entries::iterator found, Value value, uint64_t weight) {
        policy.Touch(found->first);
        totalWeight = totalWeight - found->second.weight + weight;
        found->second = Entry{std::move(value), weight};
    }

    Entries entries;
    mutable Policy<Key> policy;
    mutable std::mutex lock;
    const uint64_t maxSize;
    uint64_t maxWeight;
    const OnErase onErase;
    const Weigher weigher;
    uint64_t totalWeight = 0;
};

}  // namespace caches
