#include "support/ReadOnlyAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

bool loseWriteAccess(const TempFile& file) {
    std::string folder = file.path().substr(0, file.path().rfind('/'));
    if (chmod(file.path().c_str(), 0444) != 0 || chmod(folder.c_str(), 0755) != 0) return false;
    if (geteuid() == 0) {
        const uid_t nobody = 65534;
        if (setgid(nobody) != 0 || setuid(nobody) != 0) return false;
    }
    int writable = open(file.path().c_str(), O_RDWR);
    if (writable != -1) {
        close(writable);
        return false;
    }
    int readable = open(file.path().c_str(), O_RDONLY);
    if (readable == -1) return false;
    close(readable);
    return true;
}
