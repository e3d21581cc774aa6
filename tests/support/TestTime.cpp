/*
 * Stretches test time limits by a factor read from the environment, and polls conditions against
 * such limits.
 */
#include "support/TestTime.h"

#include <cstdlib>
#include <thread>

double TestTime::factor() {
    const char* text = std::getenv("FERROX_TEST_TIME_FACTOR");
    const double value = text != nullptr ? std::atof(text) : 1.0;
    return value > 1.0 ? value : 1.0;
}

bool TestTime::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + scaled(limit);
    while (!done()) {
        // One last check at the deadline counts a condition that turned true during the final
        // sleep.
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
