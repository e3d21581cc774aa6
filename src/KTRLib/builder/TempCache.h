#pragma once
// The temporary point cache: a host that does not know the extent of its
// points before it has seen them all writes them here first, reads the
// bounding box, starts a build with it and then transfers the points into
// that build. There is one instance, the engine global tempCache.
//
// Cache file: no header; one 17-byte record per point, in the order the
// points were added: x, y, z minus the first point's coordinates as 32-bit
// floats (machine order, little-endian here), then the 5 attribute bytes R,
// G, B, intensity, class. The file keeps no block boundaries: the size of
// each addCachePoints call lives only in blockCounts.
//
// Threads and locks: any host thread may call any operation; `mutex`
// guards every field. transferToKTR holds it while it feeds the build, so
// it is taken before the build driver's own lock, never after (the driver
// never calls back into the cache). A large addCachePoints call also has an
// OrderedWriter thread write its stages; that thread touches only the
// stages handed to it and ends before the call returns.

#include <cfloat>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class KTRCreator;

class TempCache {
public:
    static constexpr int RECORD_BYTES = 17;
    static constexpr int BATCH_SIZE = 1000000;  // points handed to the build at once

    // Receives one batch of a transfer: 3 doubles and 5 attribute bytes a
    // point. Returns whether the batch was taken.
    using BatchSink = std::function<bool(const double* xyz, const char* attributes, int count)>;

    TempCache() = default;
    ~TempCache();
    TempCache(const TempCache&) = delete;
    TempCache& operator=(const TempCache&) = delete;

    // Closes (and deletes) any earlier cache file, forgets its points and
    // starts an empty file at path. False when it cannot be created.
    bool createTempCache(const std::wstring& path);
    // Appends count points as one block. All or nothing: false, with nothing
    // counted and the file as it was, without a writable cache file (none,
    // or rewound) or when the write fails.
    bool addCachePoints(const double* xyz, const char* attributes, int count);
    unsigned long long getCacheCount();
    // min x, min -z, min y, max x, max -z, max y of the points added.
    void getCacheBoundingBox(double out[6]);
    // Reopens the cache file read-only at its start.
    void rewindCache();
    // Reads the next block's records (blocks go in the order they were
    // added, from the start after rewindCache), shifts them by to - from
    // and feeds them to the creator's build in batches of BATCH_SIZE.
    bool transferToKTR(KTRCreator* creator, int block, const double from[3], const double to[3]);
    // The same, into any sink. True when the block's records were all read
    // and every batch was taken (an empty block reads nothing and is true);
    // false without a cache file, for a block index never added, or when
    // the file ended early or failed, in which case only the records read
    // whole are passed on.
    bool transferBlock(int block, const double from[3], const double to[3], const BatchSink& sink);
    // Closes and deletes the cache file; true also when there is none (a
    // descriptor is released even when close reports an error, so it never
    // fails). The count, block counts and bounding box stay until the next
    // create.
    bool closeTempCache();

private:
    void closeLocked();
    void resetBoundingBox();

    std::mutex mutex;
    double origin[3] = {0, 0, 0};
    // Empty: every minimum at the largest double, every maximum at its negative.
    double boundingBox[6] = {DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
    unsigned long long pointCount = 0;
    int fd = -1;            // the cache file; -1 when none is open
    bool writable = false;  // read-write until rewindCache
    std::wstring path;      // empty when there is no cache
    std::vector<double> coordinateBatch;
    std::vector<char> attributeBatch;
    std::vector<char> records;  // a ring of stages for writes, one stage for reads
    std::vector<int> blockCounts;
};

extern TempCache tempCache;
