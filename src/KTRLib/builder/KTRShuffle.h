#pragma once
// The random order in which an inner node looks at its candidates: a
// uniform (Fisher-Yates) permutation drawn from the shuffle generator that
// every compile job of the process shares.
//
// Threads: the generator is shared, so its use is serialised by the mutex
// passed with it; but a compile job holds that mutex only to claim a run
// of the generator's values (the minimal standard generator can jump ahead
// in O(log n)), and turns them into draws outside it. A shuffle of 16,000
// points would otherwise keep every other compile job waiting.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

class KTRShuffle {
public:
    // draws[i] (i from 0 to n - 2) uniform in [0, n - 1 - i]: the same
    // values that std::uniform_int_distribution<size_t>(0, n - 1 - i) would
    // give, draw after draw, from the same generator, when no other thread
    // uses it meanwhile. Empty for n below 2.
    static void draw(std::minstd_rand& rng, std::mutex& rngMutex, size_t n, std::vector<uint32_t>& draws);
    // order ← a permutation of 0 .. n - 1: for i from the first position to
    // the next-to-last, swap positions i and i + draws[i].
    static void permutation(std::minstd_rand& rng, std::mutex& rngMutex, size_t n, std::vector<uint32_t>& order);
    // The same, with the caller's buffer for the draws.
    static void permutation(std::minstd_rand& rng, std::mutex& rngMutex, size_t n, std::vector<uint32_t>& order,
                            std::vector<uint32_t>& draws);
};
