#pragma once
// The program's outermost guard: runs the viewer and turns any exception
// that escapes it into a message on standard error and a failure code.

#include <functional>

// 0 when run returns; -1 after a standard exception; 1 after any other.
int GuardedMain(const std::function<void()>& run);
