/*
 * Makes a file read-only for the running process. It sets the file's mode to 0444 and its folder's
 * to 0755. When running as root, it switches to a non-root group and user. It then checks that a
 * read-write open fails and a read-only open succeeds.
 */
#include "support/ReadOnlyAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

bool loseWriteAccess(const TempFile& file) { return loseWriteAccess(file.path()); }

bool loseWriteAccess(const std::string& path) {
    const std::string folder = path.substr(0, path.rfind('/'));
    if (chmod(path.c_str(), 0444) != 0 || chmod(folder.c_str(), 0755) != 0) return false;
    if (geteuid() == 0) {
        const uid_t nobody = 65534;
        // The group must change before the user, since a process that is no longer root cannot
        // change its group.
        if (setgid(nobody) != 0 || setuid(nobody) != 0) return false;
    }
    int writable = open(path.c_str(), O_RDWR);
    if (writable != -1) {
        close(writable);
        return false;
    }
    int readable = open(path.c_str(), O_RDONLY);
    if (readable == -1) return false;
    close(readable);
    return true;
}
