#pragma once
// What tests that draw or pick share: the one GL context of the test
// process (the engine's renderer is a process-wide object holding GL names,
// so every test of a process draws through the same context), standard
// output capture and PPM reading.

#include <functional>
#include <string>
#include <vector>

#include "support/EglContext.h"
#include "support/TempFolder.h"

namespace RenderFixture {

// The process's context, made current on first use; null when the machine
// has no surfaceless EGL (the caller skips).
EglContext* context();

// Runs fn with standard output sent to a file and returns what it printed.
std::string captureStdout(const std::function<void()>& fn);

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

struct PPM {
    int width = 0;
    int height = 0;
    std::vector<int> values;  // R, G, B per pixel, top row first
    bool ok = false;
    int at(int x, int yFromTop, int channel) const { return values[size_t((yFromTop * width + x) * 3 + channel)]; }
};
PPM parsePPM(const std::string& text);

// A fresh empty folder, removed with all it holds.
using ::TempFolder;
std::wstring wide(const std::string& path);

}  // namespace RenderFixture
