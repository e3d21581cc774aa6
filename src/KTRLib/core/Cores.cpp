/*
 * Reads the platform's thread count once, turning a reported 0 into 1.
 */
#include "core/Cores.h"

#include <thread>

int hardwareThreads() {
    static const int cores = [] {
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : static_cast<int>(n);
    }();
    return cores;
}
