/*
 * Builds resource paths from the executable's folder as Linux reports it in /proc/self/exe; if the
 * link cannot be read, "." is used instead.
 */
#include "ResourcePath.h"

#include <climits>
#include <unistd.h>

namespace {
std::string ExecutableFolder() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length. One byte is
    // held back from the buffer.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return ".";
    const std::string executable(path, static_cast<size_t>(length));
    const size_t slash = executable.rfind('/');
    return slash == std::string::npos ? "." : executable.substr(0, slash);
}
}  // namespace

std::string ResourcePath(const std::string& name) { return ExecutableFolder() + "/../resources/" + name; }
