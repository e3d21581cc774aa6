/*
 * Answers free-space queries through one replaceable source, statvfs by default, with a single
 * mutex ordering queries against replacements.
 */
#include "core/FreeSpace.h"

#include <sys/statvfs.h>

#include <mutex>

#include "core/Message.h"

namespace {

std::mutex sourceMutex;

long long statvfsSource(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return -1;
    // f_bavail counts the blocks free to unprivileged processes, in units of f_frsize, so the
    // product is bytes.
    return static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
}

FreeSpace::Source& source() {
    static FreeSpace::Source current = statvfsSource;
    return current;
}

}  // namespace

long long FreeSpace::query(const std::string& folder) {
    std::lock_guard<std::mutex> lock(sourceMutex);
    try {
        return source()(folder);
    } catch (...) {
        printFailure("Reading the free space of " + folder);
        return -1;
    }
}

void FreeSpace::setSource(Source replacement) {
    std::lock_guard<std::mutex> lock(sourceMutex);
    source() = replacement ? std::move(replacement) : Source(statvfsSource);
}
