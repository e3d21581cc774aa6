#pragma once
// A small tmpfs mounted on a fresh folder, to run out of disk space on
// purpose; unmounted and removed with the object. Mounting needs the right
// to mount (root in most containers): where it is refused, mounted() is
// false and skipReason() says why.

#include <cstdint>
#include <string>

class TmpfsMount {
public:
    explicit TmpfsMount(int megabytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return isMounted; }
    const std::string& skipReason() const { return reason; }
    const std::string& path() const { return folder; }
    // Bytes still free on the mount.
    int64_t freeBytes() const;
    // Takes all but `leave` of the free bytes with a file of their own.
    bool fillLeaving(int64_t leave);
    // Gives the bytes of fillLeaving back.
    void dropFiller();

private:
    std::string folder;
    std::string reason;
    bool isMounted = false;
};
