#pragma once
// The loaders' way out for an exception: its message is printed on standard
// output with a line end and the load gives -1, so that nothing C++
// leaves the C interface. An exception without a message is reported as a
// failure of the loader (what, the caller's name unless given).

#include <exception>

#include "core/Message.h"

template <typename Load>
int guardedLoad(Load&& load, const char* what = __builtin_FUNCTION()) noexcept {
    try {
        return load();
    } catch (const std::exception& e) {
        printMessage(e.what());
    } catch (...) {
        printFailure(what);
    }
    return -1;
}
