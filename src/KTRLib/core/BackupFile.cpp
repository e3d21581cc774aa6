#include "core/BackupFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/FileTransfer.h"

namespace {
// Names tried before giving up: enough for a folder shared by many
// recorders, small enough that a folder we cannot write to fails quickly.
constexpr int MAX_TRIES = 1000;
}  // namespace

BackupFile::BackupFile(std::FILE* stream, std::string name) : stream(stream), name(std::move(name)) {}

BackupFile::~BackupFile() { close(); }

std::unique_ptr<BackupFile> BackupFile::create(const std::string& folder, std::atomic<int>& counter) {
    for (int tries = 0; tries < MAX_TRIES; ++tries) {
        const std::string path = folder + "/undo_" + std::to_string(++counter);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE* stream = ::fdopen(fd, "wb");
        if (stream == nullptr) {
            ::close(fd);
            ::unlink(path.c_str());
            return nullptr;
        }
        // Unbuffered: every exit flushes the streams of the process, also
        // that of a child forked without exec, which would write its copy
        // of bytes still buffered here into the file a second time, at the
        // offset it shares with this process.
        std::setvbuf(stream, nullptr, _IONBF, 0);
        return std::unique_ptr<BackupFile>(new BackupFile(stream, path));
    }
    return nullptr;
}

std::unique_ptr<BackupFile> BackupFile::openForReading(const std::string& path) {
    std::FILE* stream = std::fopen(path.c_str(), "rbe");
    if (stream == nullptr) return nullptr;
    return std::unique_ptr<BackupFile>(new BackupFile(stream, path));
}

long long BackupFile::append(const unsigned char* data, size_t size) {
    if (stream == nullptr || broken) return -1;
    if (size > 0 && std::fwrite(data, 1, size, stream) != size) {
        broken = true;
        error = errno;
        return -1;
    }
    const long long start = length;
    length += static_cast<long long>(size);
    return start;
}

bool BackupFile::read(long long position, unsigned char* out, size_t size) {
    if (stream == nullptr || position < 0) return false;
    return FileTransfer::readAt(::fileno(stream), reinterpret_cast<char*>(out), size, uint64_t(position));
}

void BackupFile::close() {
    if (stream == nullptr) return;
    if (std::fclose(stream) != 0 && !broken) {
        broken = true;
        error = errno;
    }
    stream = nullptr;
}

std::string BackupFile::failure() const {
    if (!broken) return std::string();
    return error != 0 ? std::string(std::strerror(error)) : std::string("not written in full");
}

long long BackupFile::size() const {
    struct stat st {};
    if (stream == nullptr || ::fstat(::fileno(stream), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}
