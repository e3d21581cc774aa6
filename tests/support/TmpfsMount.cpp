/*
 * Mounts a size-limited tmpfs on a fresh /tmp folder and fills it, with one filler file, until a
 * chosen amount stays free. When mkdtemp or mount fails, it records why and stays unmounted.
 */
#include "support/TmpfsMount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

TmpfsMount::TmpfsMount(int megabytes) {
    char pattern[] = "/tmp/ktr_tmpfs_XXXXXX";
    if (!mkdtemp(pattern)) {
        reason = std::string("no temporary folder: ") + std::strerror(errno);
        return;
    }
    folder = pattern;
    const std::string options = "size=" + std::to_string(megabytes) + "m";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        reason = std::string("cannot mount a tmpfs here (") + std::strerror(errno) +
                 "); the full-disk behaviour is not tested";
        return;
    }
    isMounted = true;
}

TmpfsMount::~TmpfsMount() {
    // A detached unmount does not wait for files still open on the mount. The folder is removed
    // afterwards.
    if (isMounted) ::umount2(folder.c_str(), MNT_DETACH);
    if (!folder.empty()) ::rmdir(folder.c_str());
}

int64_t TmpfsMount::freeBytes() const {
    struct statvfs st;
    if (::statvfs(folder.c_str(), &st) != 0) return -1;
    return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

bool TmpfsMount::fillLeaving(int64_t leave) {
    const int64_t take = freeBytes() - leave;
    // Less free space than leave gives false, and exactly leave gives true. A failed statvfs (-1)
    // also gives false.
    if (take <= 0) return take == 0;
    const int fd = ::open((folder + "/filler").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::posix_fallocate(fd, 0, take) == 0;
    ::close(fd);
    return ok;
}

void TmpfsMount::dropFiller() { ::unlink((folder + "/filler").c_str()); }
