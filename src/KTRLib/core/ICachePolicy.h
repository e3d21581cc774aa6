#pragma once
// What a cache asks of its replacement policy: it is told of every key that
// enters, is used or leaves, and names the key to drop when room is needed.
//
// Threads: a policy has no lock of its own; its cache calls it only while
// holding the cache's lock.

namespace caches {

template <typename Key>
class ICachePolicy {
public:
    virtual ~ICachePolicy() = default;
    // A key was added to the cache.
    virtual void Insert(const Key& key) = 0;
    // A key present in the cache was used.
    virtual void Touch(const Key& key) = 0;
    // A key leaves the cache.
    virtual void Erase(const Key& key) = 0;
    // The key to drop when room is needed; asked only of a policy that holds
    // at least one key.
    virtual const Key& ReplCandidate() const = 0;
};

}  // namespace caches
