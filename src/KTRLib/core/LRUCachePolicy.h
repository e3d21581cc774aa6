#pragma once
// Least-recently-used replacement: the use order is a list with the most
// recently used key at the front; a hash map finds each key's list element,
// so that a use relinks the element instead of copying the key.
//
// Threads: none of its own; see ICachePolicy.

#include <list>
#include <unordered_map>

#include "core/ICachePolicy.h"

namespace caches {

template <typename Key>
class LRUCachePolicy : public ICachePolicy<Key> {
public:
    LRUCachePolicy() = default;
    // A copy starts empty: list iterators cannot be carried over from
    // another list, and a cache copies its policy before holding any key.
    LRUCachePolicy(const LRUCachePolicy&) {}
    LRUCachePolicy& operator=(const LRUCachePolicy&) = delete;

    void Insert(const Key& key) override {
        useOrder.push_front(key);
        keyFinder[key] = useOrder.begin();
    }

    void Touch(const Key& key) override {
        const auto it = keyFinder.find(key);
        if (it != keyFinder.end()) useOrder.splice(useOrder.begin(), useOrder, it->second);
    }

    // Removes exactly the key it is given, wherever it stands in the order.
    void Erase(const Key& key) override {
        const auto it = keyFinder.find(key);
        if (it == keyFinder.end()) return;
        useOrder.erase(it->second);
        keyFinder.erase(it);
    }

    const Key& ReplCandidate() const override { return useOrder.back(); }

private:
    std::list<Key> useOrder;
    std::unordered_map<Key, typename std::list<Key>::iterator> keyFinder;
};

}  // namespace caches
