// A read-only opening decides from one look whether the file is being
// edited: no editor can start between its look and its reading of the
// journal beside the file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/EditJournal.h"
#include "core/FileMemoryMap.h"
#include "support/BenchFixtures.h"
#include "support/FileBytes.h"
#include "support/TempFile.h"

namespace {

// Whether this process holds the file at path open: the opening holds its
// journal open from its first read to its last.
bool holdsOpen(const std::string& path) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return false;
    bool found = false;
    char target[4096];
    while (dirent* entry = ::readdir(fds)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        if (length > 0 && std::string(target, size_t(length)) == path) found = true;
    }
    ::closedir(fds);
    return found;
}

// Whether an editor could take the file for editing now: an exclusive lock
// over the whole file on a description of its own.
bool editorCouldStart(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd == -1) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool taken = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    ::close(fd);
    return taken;
}

// The journal is a real one, with a gigabyte of never written places after
// its change (a sparse file), so the opening reads it, page by page, for a
// while (holding it open); an editor that could start then would have its
// journal taken for a killed edit's.
TEST(ReadOnlyLook, NoEditorStartsBetweenTheLookAndTheJournal) {
    TempFile file("looked.ktr", BenchFixtures::spreadCloud(17, 3, 10).bytes());
    char* real = ::realpath(file.path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string journal = EditJournal::pathFor(real);
    std::free(real);
    const long long size = static_cast<long long>(file.read().size());
    {
        FileMemoryMap editor;
        testing::internal::CaptureStdout();
        editor.openFile(file.widePath(), true, size);
        testing::internal::GetCapturedStdout();
        const char change[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        editor.saveData(change, size - 8, 8);
        const std::vector<uint8_t> kept = FileBytes::read(journal);
        editor.finishEdit();
        FileBytes::write(journal, kept);
    }
    ASSERT_GT(FileBytes::read(journal).size(), 4096u) << "the edit left a journal";
    ASSERT_EQ(::truncate(journal.c_str(), off_t(1) << 30), 0);

    std::atomic<bool> done{false};
    std::thread opening([&] {
        FileMemoryMap map;
        testing::internal::CaptureStdout();
        map.openFile(file.widePath(), false, size);
        testing::internal::GetCapturedStdout();
        done.store(true);
    });
    int reads = 0;
    bool started = false;
    while (!done.load()) {
        if (!holdsOpen(journal)) continue;
        ++reads;
        // Asked again after: the opening may have let go of both between
        // the first look at its descriptors and the editor's try.
        started = started || (editorCouldStart(file.path()) && holdsOpen(journal));
    }
    opening.join();
    ::unlink(journal.c_str());
    ASSERT_GT(reads, 0) << "the opening was never seen reading the journal";
    EXPECT_FALSE(started) << "an editor started while the opening read the journal";
}

}  // namespace
