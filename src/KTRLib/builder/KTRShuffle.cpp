#include "builder/KTRShuffle.h"

#include <numeric>
#include <utility>

namespace {

constexpr uint64_t MODULUS = std::minstd_rand::modulus;        // 2^31 - 1
constexpr uint64_t MULTIPLIER = std::minstd_rand::multiplier;  // 48271
// The generator yields 1 .. 2^31 - 2; the distribution works on the value
// minus 1, so its range is 2^31 - 3.
constexpr uint32_t RANGE = uint32_t(std::minstd_rand::max() - std::minstd_rand::min());

// value × MULTIPLIER mod 2^31 - 1 for a value below the modulus, by the
// Mersenne folding (2^31 ≡ 1): the product stays below 2^47, so one fold
// and one subtraction are enough, where a 64-bit remainder costs a
// multiply-high and more on every draw.
uint64_t nextValue(uint64_t value) {
    const uint64_t product = value * MULTIPLIER;
    const uint64_t folded = (product & MODULUS) + (product >> 31);
    return folded >= MODULUS ? folded - MODULUS : folded;
}

uint64_t multiplierPower(uint64_t exponent) {
    uint64_t result = 1, base = MULTIPLIER;
    for (; exponent != 0; exponent >>= 1) {
        if (exponent & 1) result = result * base % MODULUS;
        base = base * base % MODULUS;
    }
    return result;
}

}  // namespace

void KTRShuffle::draw(std::minstd_rand& rng, std::mutex& rngMutex, size_t n, std::vector<uint32_t>& draws) {
    draws.clear();
    if (n < 2) return;
    const size_t count = n - 1;
    // Claim the next count values: take the first, then set the generator
    // to the last (value k is the first times MULTIPLIER^k).
    uint64_t value;
    {
        std::lock_guard<std::mutex> lock(rngMutex);
        value = rng();
        if (count > 1) rng.seed(std::minstd_rand::result_type(value * multiplierPower(count - 1) % MODULUS));
    }
    size_t claimed = count;
    auto next = [&]() -> uint32_t {
        if (claimed == 0) {  // a rejected value used one more than claimed
            std::lock_guard<std::mutex> lock(rngMutex);
            return uint32_t(rng());
        }
        const uint32_t v = uint32_t(value);
        if (--claimed != 0) value = nextValue(value);
        return v;
    };
    draws.resize(count);
    // The standard library's downscaling for a generator whose range is not
    // a power of two, in 32 bits (every value fits): uniform in
    // [0, upper), the values beyond the last whole multiple rejected.
    for (size_t i = 0; i < count; ++i) {
        const uint32_t upper = uint32_t(n - i);
        const uint32_t scaling = RANGE / upper;
        const uint32_t past = upper * scaling;
        uint32_t v;
        do v = next() - 1;
        while (v >= past);
        draws[i] = v / scaling;
    }
}

void KTRShuffle::permutation(std::minstd_rand& rng, std::mutex& rngMutex, size_t n, std::vector<uint32_t>& order) {
    std::vector<uint32_t> draws;
    permutation(rng, rngMutex, n, order, draws);
}

void KTRShuffle::permutation(std::minstd_rand& rng, std::mutex& rngMutex, size_t n, std::vector<uint32_t>& order,
                             std::vector<uint32_t>& draws) {
    draw(rng, rngMutex, n, draws);
    order.resize(n);
    std::iota(order.begin(), order.end(), uint32_t(0));
    for (size_t i = 0; i < draws.size(); ++i)
        if (draws[i] != 0) std::swap(order[i], order[i + draws[i]]);
}
