/*
 * Keeps the file at an export's path under a spare name, by a second link or, where links are
 * refused, by a rename that never replaces a file, and later restores or deletes that copy. keep
 * records the path and the kept name; putBack, release and drop use them and clear kept, so each
 * may be called when nothing is held.
 */
#include "export/ReplacedFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
// Names tried before giving up: a folder holding this many earlier copies
// of one export is left alone.
constexpr int KEPT_NAMES = 100;

bool hasNoLinks(int error) { return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK; }
}  // namespace

bool ReplacedFile::keep(const std::string& target) {
    path = target;
    kept.clear();
    moved = false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // Nothing is at the path, so there is nothing to keep and nothing to put back later.
        if (errno == ENOENT) return true;
        failure = errno;
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        failure = EISDIR;
        return false;
    }
    for (int n = 0; n < KEPT_NAMES; ++n) {
        // Tries "<path>.previous", then "<path>.previous.1" up to ".previous.99"; only EEXIST
        // moves on to the next name, and any other error ends the search.
        const std::string name = path + ".previous" + (n == 0 ? std::string() : "." + std::to_string(n));
        // Neither way replaces a file that has the name already.
        int result = ::link(path.c_str(), name.c_str());
        bool renamed = false;
        if (result != 0 && hasNoLinks(errno)) {
            result = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
            renamed = true;
        }
        if (result == 0) {
            kept = name;
            moved = renamed;
            return true;
        }
        if (errno != EEXIST) break;
    }
    failure = errno;
    return false;
}

bool ReplacedFile::putBack() {
    if (kept.empty()) return true;
    if (::rename(kept.c_str(), path.c_str()) != 0) {
        failure = errno;
        return false;
    }
    kept.clear();
    moved = false;
    return true;
}

bool ReplacedFile::release() {
    if (moved) return putBack();
    drop();
    return true;
}

void ReplacedFile::drop() {
    if (!kept.empty()) ::unlink(kept.c_str());
    kept.clear();
    moved = false;
}
