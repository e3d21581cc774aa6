#pragma once
// Upper bounds on wall-clock time that tests assert (a call returns within
// its deadline plus some slack) hold on a normal build; sanitizer builds run
// many times slower, on a machine shared with other test programs. CI sets
// one factor for them, FERROX_TEST_TIME_FACTOR (default 1), and every such
// bound is stretched by it. Lower bounds (a wait that must last) are never
// stretched.
#include <chrono>
#include <functional>

namespace TestTime {

// The factor from the environment, at least 1.
double factor();

template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> bound) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(bound);
    return std::chrono::milliseconds(static_cast<long long>(ms.count() * factor()));
}

// Polls until done() holds or the (stretched) limit has passed; returns
// done()'s last answer. For conditions that no hook announces; the caller
// asserts the answer.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace TestTime
