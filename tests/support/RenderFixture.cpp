/*
 * Gives draw and pick tests one lazily made GL context, stdout capture through a temporary file,
 * file helpers, and a parser for ASCII PPM images.
 */
#include "support/RenderFixture.h"

#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace RenderFixture {

EglContext* context() {
    // Made once per process, and a failure is printed once. Later calls return null without trying
    // again.
    static std::unique_ptr<EglContext> shared = [] {
        auto made = std::make_unique<EglContext>();
        if (!made->ok()) std::printf("no GL context: %s\n", made->error().c_str());
        return made;
    }();
    return shared->ok() ? shared.get() : nullptr;
}

std::string captureStdout(const std::function<void()>& fn) {
    // Flushing first keeps earlier buffered output on the real stdout. The flush after fn makes
    // sure its output reaches the file.
    std::fflush(stdout);
    char path[] = "/tmp/ktr_render_stdout_XXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(1);
    dup2(fd, 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    const std::string text = readFile(path);
    unlink(path);
    return text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

PPM parsePPM(const std::string& text) {
    PPM out;
    std::istringstream in(text);
    std::string magic;
    int maxValue = 0;
    // Only "P3" images with a maximum value of 255 are read; anything else leaves ok false.
    if (!(in >> magic >> out.width >> out.height >> maxValue) || magic != "P3" || maxValue != 255) return out;
    int v = 0;
    while (in >> v) out.values.push_back(v);
    // A 2 by 2 image must supply exactly 12 values.
    out.ok = out.values.size() == size_t(out.width) * out.height * 3;
    return out;
}

// Widened byte by byte, so only ASCII paths convert correctly.
std::wstring wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

}  // namespace RenderFixture
