#include "builder/TempCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstring>
#include <memory>

#include "builder/KTRCreator.h"
#include "builder/OrderedWriter.h"
#include "core/FileTransfer.h"
#include "core/Utf8.h"

namespace {
// Records staged per write or read call: large enough that a system call
// and a hand-over per stage cost little beside encoding it, small enough
// that the ring of a write stays in the processor's cache.
constexpr size_t STAGE_RECORDS = 65536;
constexpr size_t RING_STAGES = 4;

// Encodes n points as cache records into out, relative to origin, and
// widens box (min x, min -z, min y, max x, max -z, max y) to take them in.
// Plain locals keep the box in registers through the loop.
void encodeRecords(const double* xyz, const char* attributes, size_t n, const double origin[3], double box[6],
                   char* out) {
    double minX = box[0], minNegZ = box[1], minY = box[2], maxX = box[3], maxNegZ = box[4], maxY = box[5];
    for (size_t i = 0; i < n; ++i) {
        const double* p = xyz + 3 * i;
        minX = std::min(minX, p[0]), maxX = std::max(maxX, p[0]);
        minNegZ = std::min(minNegZ, -p[2]), maxNegZ = std::max(maxNegZ, -p[2]);
        minY = std::min(minY, p[1]), maxY = std::max(maxY, p[1]);
        const float relative[3] = {float(p[0] - origin[0]), float(p[1] - origin[1]), float(p[2] - origin[2])};
        char* record = out + i * TempCache::RECORD_BYTES;
        std::memcpy(record, relative, 12);
        std::memcpy(record + 12, attributes + 5 * i, 5);
    }
    box[0] = minX, box[1] = minNegZ, box[2] = minY, box[3] = maxX, box[4] = maxNegZ, box[5] = maxY;
}

// Reads until `bytes` are in or the file ends or fails; returns how many came.
size_t readAll(int fd, char* data, size_t bytes) {
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::read(fd, data + got, bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    return got;
}
}  // namespace

TempCache::~TempCache() {
    if (fd >= 0) ::close(fd);
}

void TempCache::resetBoundingBox() {
    for (int a = 0; a < 3; ++a) {
        boundingBox[a] = DBL_MAX;
        boundingBox[a + 3] = -DBL_MAX;
    }
}

bool TempCache::createTempCache(const std::wstring& newPath) {
    std::lock_guard<std::mutex> lock(mutex);
    coordinateBatch.reserve(size_t(3) * BATCH_SIZE);
    attributeBatch.reserve(size_t(5) * BATCH_SIZE);
    records.resize(RING_STAGES * STAGE_RECORDS * RECORD_BYTES);
    blockCounts.clear();
    pointCount = 0;
    resetBoundingBox();
    closeLocked();
    const int opened = ::open(toUtf8(newPath).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (opened < 0) return false;
    fd = opened;
    writable = true;
    path = newPath;
    return true;
}

bool TempCache::addCachePoints(const double* xyz, const char* attributes, int count) {
    std::lock_guard<std::mutex> lock(mutex);
    if (fd < 0 || !writable) return false;
    if (count > 0 && (!xyz || !attributes)) return false;
    const size_t n = size_t(std::max(count, 0));
    double first[3] = {origin[0], origin[1], origin[2]};
    if (pointCount == 0 && n >= 1) std::copy(xyz, xyz + 3, first);
    // Committed only when every record is on disk: a failed call counts nothing.
    double box[6];
    std::copy(boundingBox, boundingBox + 6, box);
    // Large blocks are written by a helper thread while the next stages are
    // encoded here, so they cost about the larger of the two rather than
    // their sum; a ring of stages lets the helper fall behind for a while
    // on a busy machine. A one-stage block is written right here.
    const size_t stages = (n + STAGE_RECORDS - 1) / STAGE_RECORDS;
    std::unique_ptr<OrderedWriter> writer;
    if (stages > 1) {
        try {
            writer = std::make_unique<OrderedWriter>(fd);
        } catch (...) {
            // No thread to be had: write each stage here instead.
        }
    }
    bool written = true;
    for (size_t s = 0; s < stages && written; ++s) {
        const size_t at = s * STAGE_RECORDS, m = std::min(STAGE_RECORDS, n - at);
        char* stage = records.data() + (s % RING_STAGES) * STAGE_RECORDS * RECORD_BYTES;
        if (writer && !writer->waitUntilPending(RING_STAGES - 1)) break;  // this stage is free again
        encodeRecords(xyz + 3 * at, attributes + 5 * at, m, first, box, stage);
        written = writer ? writer->post(stage, m * RECORD_BYTES) : FileTransfer::writeAll(fd, stage, m * RECORD_BYTES);
    }
    if (writer) written = writer->finish() && written;
    if (!written) {
        // Cut back the records of this call that did reach the file, so
        // that the file keeps exactly the points counted and later blocks
        // stay aligned with their counts.
        const off_t kept = off_t(pointCount) * RECORD_BYTES;
        if (::ftruncate(fd, kept) != 0 || ::lseek(fd, kept, SEEK_SET) != kept) writable = false;
        return false;
    }
    blockCounts.push_back(count);
    std::copy(first, first + 3, origin);
    std::copy(box, box + 6, boundingBox);
    pointCount += n;
    return true;
}

unsigned long long TempCache::getCacheCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return pointCount;
}

void TempCache::getCacheBoundingBox(double out[6]) {
    std::lock_guard<std::mutex> lock(mutex);
    std::copy(boundingBox, boundingBox + 6, out);
}

void TempCache::rewindCache() {
    std::lock_guard<std::mutex> lock(mutex);
    if (fd < 0) return;
    ::close(fd);
    writable = false;
    // Read-only from here on: a transfer can never write into the records.
    fd = ::open(toUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
}

bool TempCache::transferToKTR(KTRCreator* creator, int block, const double from[3], const double to[3]) {
    return transferBlock(block, from, to, [creator](const double* xyz, const char* attributes, int count) {
        return creator && creator->addPoints(xyz, attributes, count);
    });
}

bool TempCache::transferBlock(int block, const double from[3], const double to[3], const BatchSink& sink) {
    std::lock_guard<std::mutex> lock(mutex);
    if (fd < 0 || block < 0 || size_t(block) >= blockCounts.size()) return false;
    long long remaining = blockCounts[size_t(block)];
    if (remaining < 1) return true;
    const double shift[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    coordinateBatch.resize(size_t(3) * BATCH_SIZE);
    attributeBatch.resize(size_t(5) * BATCH_SIZE);
    bool complete = true;
    int filled = 0;
    auto pass = [&] {
        // A refused batch is still consumed: the next block must start at
        // its own records.
        if (!sink(coordinateBatch.data(), attributeBatch.data(), filled)) complete = false;
        filled = 0;
    };
    while (remaining > 0) {
        const size_t wanted = size_t(std::min<long long>(remaining, STAGE_RECORDS));
        const size_t whole = readAll(fd, records.data(), wanted * RECORD_BYTES) / RECORD_BYTES;
        for (size_t r = 0; r < whole; ++r) {
            const char* record = records.data() + r * RECORD_BYTES;
            float relative[3];
            std::memcpy(relative, record, 12);
            double* p = coordinateBatch.data() + size_t(3) * size_t(filled);
            for (int a = 0; a < 3; ++a) p[a] = double(relative[a]) + origin[a] + shift[a];
            std::memcpy(attributeBatch.data() + size_t(5) * size_t(filled), record + 12, 5);
            if (++filled == BATCH_SIZE) pass();
        }
        remaining -= (long long)whole;
        if (whole < wanted) {
            complete = false;  // the file ended early or failed: only whole records go on
            break;
        }
    }
    if (filled > 0) pass();
    return complete;
}

bool TempCache::closeTempCache() {
    std::lock_guard<std::mutex> lock(mutex);
    closeLocked();
    return true;
}

void TempCache::closeLocked() {
    if (path.empty()) return;
    // close() releases the descriptor even when it reports an error, so the
    // cache never stays open and its file can always be deleted.
    if (fd >= 0) ::close(fd);
    fd = -1;
    writable = false;
    ::unlink(toUtf8(path).c_str());
    path.clear();
}
