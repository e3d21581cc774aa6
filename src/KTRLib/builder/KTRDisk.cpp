#include "builder/KTRDisk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "core/Utf8.h"
#include "format/KTRHeader.h"
#include "tree/PointClouds.h"

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& p) {
    std::ostringstream out;
    out << std::quoted(p.string());
    return out.str();
}

// A failed delete or resize while closing is reported, not thrown: the
// store's close runs from destructors.
void printFilesystemError(const fs::filesystem_error& e) {
    std::printf("what():  %s\n", e.what());
    std::printf("path1(): %s\n", quoted(e.path1()).c_str());
    std::printf("path2(): %s\n", quoted(e.path2()).c_str());
    std::printf("code().value():    %d\n", e.code().value());
    std::printf("code().message():  %s\n", e.code().message().c_str());
    std::printf("code().category(): %s\n", e.code().category().name());
    std::fflush(stdout);
}

// Why an existing file at the output path cannot be replaced by the build;
// empty when there is none or it can. Checked up front so that a build
// does not run for an hour and then find it cannot settle its file.
std::string unreplaceable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "Not a regular file";
    if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
    return std::string();
}
}  // namespace

KTRDisk::KTRDisk(const std::wstring& outputPath, long long size, int blockSize) : blockSize(blockSize < 0 ? 0 : blockSize) {
    closeStore();  // one store at a time: a newer store replaces an older one
    store.owner = this;
    store.lastCloseFailed = false;
    store.filePosition.store(0);
    store.finalFileSize = 0;
    store.writeFailed.store(false);
    {
        std::lock_guard<std::mutex> lock(store.failureMutex);
        store.failure.clear();
    }
    store.blockVectors.clear();
    store.blockVectors.shrink_to_fit();
    store.firstFreeWord = 0;
    if (size < 0) size = 0;
    const std::string why = openFiles(outputPath, size);
    if (!why.empty()) {
        std::printf("%s\n", why.c_str());
        std::fflush(stdout);
        return;
    }
    store.outputFilePath = std::make_unique<std::wstring>(outputPath);
    store.scratchFilePath = std::make_unique<std::wstring>(outputPath + SCRATCH_SUFFIX);
}

std::wstring KTRDisk::partialPath(const std::wstring& outputPath) { return outputPath + PARTIAL_SUFFIX; }

bool KTRDisk::lastCloseFailed() { return store.lastCloseFailed; }

// The partial and scratch files are both opened before either is emptied,
// so that a store that cannot open (a folder without write access, a path
// an open cloud holds) leaves an existing file at any of the paths as it
// was; what it created itself it removes again. The output path itself is
// only looked at.
std::string KTRDisk::openFiles(const std::wstring& outputPath, long long size) {
    if (outputPath.empty()) return "No output path";
    const std::string finalPath = toUtf8(outputPath);
    const std::string partial = toUtf8(partialPath(outputPath));
    const std::string scratchPath = toUtf8(outputPath + SCRATCH_SUFFIX);
    GrowableFileMap& output = store.outputFile;
    GrowableFileMap& scratch = store.scratchFile;
    std::string why = unreplaceable(finalPath);
    if (!why.empty()) {
        // nothing was opened
    } else if (!output.open(partial)) {
        why = output.lastError();
    } else if (!scratch.open(scratchPath)) {
        why = scratch.lastError();
    } else {
        // An open cloud maps its file: emptying it would pull the bytes from
        // under the mapping, and replacing it would leave the cloud showing
        // a file that is no longer there. The engine lock keeps a cloud
        // from being opened between the look and the emptying.
        std::shared_lock<std::shared_mutex> engine(mutex_);
        if (isFileOpenLocked(output.identity()) || isFileOpenLocked(scratch.identity()) ||
            isFileOpenLocked(FileMemoryMap::identityOf(outputPath)))
            why = "The file is open as a point cloud: close it before building over it";
        else if (!scratch.truncate(int64_t(double(size) * 3.0) + 1))
            why = scratch.lastError();
        else if (!output.truncate(int64_t(size) + 1))
            why = output.lastError();
    }
    if (why.empty()) return why;
    const bool createdOutput = output.isOpen() && output.created();
    const bool createdScratch = scratch.isOpen() && scratch.created();
    closeFiles();
    std::error_code ignored;
    if (createdScratch) fs::remove(fs::path(scratchPath), ignored);
    if (createdOutput) fs::remove(fs::path(partial), ignored);
    return why;
}

KTRDisk::~KTRDisk() { cleanup(); }

bool KTRDisk::isOpen() const { return store.owner == this && store.scratchFilePath != nullptr; }

bool KTRDisk::hasFailed() const { return store.writeFailed.load(); }

// The callers lost points they had accepted: a block of the scratch file
// could not be claimed, written or read back.
void KTRDisk::markFailed() { fail(store.scratchFile); }

void KTRDisk::fail(GrowableFileMap& file) {
    const std::string why = file.growthError();
    {
        std::lock_guard<std::mutex> lock(store.failureMutex);
        if (store.failure.empty()) store.failure = why;
    }
    store.writeFailed.store(true);
}

std::string KTRDisk::failureReason() {
    std::lock_guard<std::mutex> lock(store.failureMutex);
    return store.failure;
}

void KTRDisk::closeFiles() {
    store.outputFile.close();
    store.scratchFile.close();
}

void KTRDisk::cleanup() {
    if (isOpen()) closeStore();
}

void KTRDisk::closeStore() {
    if (!store.scratchFilePath) return;
    // A finished file's store lets go of its mappings and files on a thread
    // of its own: after a large build, unmapping gigabytes and giving back
    // the scratch file's pages takes a good part of a second, and the file
    // is complete before. The names go first, here: the scratch file is
    // gone and the output settled when this returns, and a file still open
    // elsewhere loses only its name when it is removed or renamed. A store
    // that did not finish a file gives everything back at once (a full disk
    // wants its space back).
    const bool finished = store.finalFileSize > 0 && !store.writeFailed.load();
    store.lastCloseFailed = false;
    if (!finished) closeFiles();
    const fs::path output(toUtf8(*store.outputFilePath));
    const fs::path partial(toUtf8(partialPath(*store.outputFilePath)));
    try {
        fs::remove(fs::path(toUtf8(*store.scratchFilePath)));  // a scratch file already gone is no error
    } catch (const fs::filesystem_error& e) {
        printFilesystemError(e);  // a stray scratch file costs space, not the user's file
    }
    try {
        if (finished) {
            fs::resize_file(partial, uintmax_t(store.finalFileSize));
            // One step: readers of the output path see the old file or the
            // new one, never a part of either.
            fs::rename(partial, output);
        } else {
            // Nothing usable was made: the user's file stays as it was, and
            // the disk gets back every byte the build held.
            fs::remove(partial);
        }
    } catch (const fs::filesystem_error& e) {
        printFilesystemError(e);
        store.lastCloseFailed = finished;
        std::error_code ignored;
        fs::remove(partial, ignored);
    }
    // The store is no longer usable either way.
    store.scratchFilePath.reset();
    store.outputFilePath.reset();
    if (finished) {
        store.outputFile.closeLater();
        store.scratchFile.closeLater();
    }
    store.blockVectors.clear();
    store.blockVectors.shrink_to_fit();
    store.firstFreeWord = 0;
}

int KTRDisk::getNextBlock() {
    if (!isOpen() || blockSize <= 0) return -1;
    auto& words = store.blockVectors;
    size_t w = store.firstFreeWord;
    while (w < words.size() && words[w] == ~uint64_t(0)) ++w;
    store.firstFreeWord = w;
    if (w == words.size()) words.push_back(0);
    int bit = __builtin_ctzll(~words[w]);
    int64_t block = int64_t(w) * 64 + bit;
    if (block >= MAX_BLOCKS) return -1;
    // The scratch file grows with the blocks in use, so a build never
    // depends on the point count that the host announced.
    if (!store.scratchFile.reserve((block + 1) * blockSize)) {
        fail(store.scratchFile);
        return -1;
    }
    words[w] |= uint64_t(1) << bit;
    return int(block);
}

void KTRDisk::releaseBlock(int block) {
    if (block < 0) return;
    size_t w = size_t(block) / 64;
    if (w >= store.blockVectors.size()) return;
    store.blockVectors[w] &= ~(uint64_t(1) << (block % 64));
    if (w < store.firstFreeWord) store.firstFreeWord = w;
}

bool KTRDisk::readBlock(char* dst, int block, int length) {
    if (block < 0 || length < 0 || length > blockSize) return false;
    return store.scratchFile.read(int64_t(block) * blockSize, dst, size_t(length));
}

bool KTRDisk::writeBlock(const char* src, int block, int offset, int length) {
    if (block < 0 || offset < 0 || length < 0 || offset + length > blockSize) return false;
    return store.scratchFile.write(int64_t(block) * blockSize + offset, src, size_t(length));
}

long long KTRDisk::writeCompressedData(const char* src, int length) {
    if (!isOpen() || length < 0) return -1;
    int64_t at = store.filePosition.fetch_add(length);
    if (!store.outputFile.writeThrough(at, src, size_t(length))) {
        fail(store.outputFile);
        return -1;
    }
    return at;
}

void KTRDisk::seekPosition(long long position) { store.filePosition.store(position); }

long long KTRDisk::getFilePosition() const { return store.filePosition.load(); }

void KTRDisk::writeHeader(KTRHeader* header) {
    if (!isOpen()) return;
    store.finalFileSize = store.filePosition.load();
    char bytes[KTRHeader::HEADER_LENGTH];
    header->getHeaderData(bytes);
    if (!store.outputFile.write(0, bytes, sizeof bytes)) fail(store.outputFile);
}

std::wstring KTRDisk::getOutputPath() const {
    if (!store.outputFilePath) return std::wstring();
    const std::wstring& path = *store.outputFilePath;
    size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? path : path.substr(0, slash + 1);
}
