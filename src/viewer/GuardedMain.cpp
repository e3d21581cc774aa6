/*
 * Runs the viewer and turns an escaping exception into a printed message and an exit code.
 */
#include "GuardedMain.h"

#include <cstdio>
#include <exception>

int GuardedMain(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Caught a fatal error: %s\n", e.what());
        return -1;
    } catch (...) {
        std::fprintf(stderr, "Caught an unknown error!\n");
        return 1;
    }
    return 0;
}
