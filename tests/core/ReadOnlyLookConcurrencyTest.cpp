// A read-only opening decides from one look whether the file is being
// edited: no editor can start between its look and its reading of the
// journal beside the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core/EditJournal.h"
#include "core/FileMemoryMap.h"
#include "support/BenchFixtures.h"
#include "support/TempFile.h"

namespace {

// Whether thread tid of this process waits in openat.
bool waitsInOpen(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return in >> number && number == SYS_openat;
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

// The journal is a pipe, so the opening waits inside its read of it for as
// long as the test likes; an editor that could start then would have its
// journal taken for a killed edit's.
TEST(ReadOnlyLook, NoEditorStartsBetweenTheLookAndTheJournal) {
    TempFile file("looked.ktr", BenchFixtures::spreadCloud(17, 3, 10).bytes());
    char* real = ::realpath(file.path().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string journal = EditJournal::pathFor(real);
    std::free(real);
    ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);

    std::atomic<long> reader{0};
    std::thread opening([&] {
        reader.store(long(::syscall(SYS_gettid)));
        FileMemoryMap map;
        testing::internal::CaptureStdout();
        map.openFile(file.widePath(), false, static_cast<long long>(file.read().size()));
        testing::internal::GetCapturedStdout();
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((reader.load() == 0 || !waitsInOpen(reader.load())) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool reading = reader.load() != 0 && waitsInOpen(reader.load());
    const bool started = editorCouldStart(file.path());
    // Lets the opening's read end: the pipe holds nothing.
    const int writer = ::open(journal.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer != -1) ::close(writer);
    opening.join();
    ::unlink(journal.c_str());
    ASSERT_TRUE(reading) << "the opening never read the journal";
    EXPECT_FALSE(started) << "an editor started while the opening read the journal";
}

}  // namespace
