#pragma once
// The loaders' way out for an exception: its message is printed on standard
// output with a line end and the load gives -1, so that nothing C++
// leaves the C interface.

#include <cstdio>
#include <exception>

template <typename Load>
int guardedLoad(Load&& load) noexcept {
    try {
        return load();
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        std::fflush(stdout);
    } catch (...) {
    }
    return -1;
}
