// The temporary point cache against its plain alternatives:
// 1. addCachePoints of N points (default 10 million, in calls of 1 million)
//    against a plain write() of the same 17-byte records, already laid out,
//    in the same calls;
// 2. createKTR + rewindCache + transferCachePoints + indexKTR against
//    createKTR + addPoints (one thread, 1 million points a call) + indexKTR
//    of the same points into the same bounds.
// Both run in alternating rounds; medians are printed (the machine is shared).
//
// Usage: bench_temp_cache [points] [rounds] [write]   (default 10000000 5;
//   "write" runs the first comparison only)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "support/BenchFixtures.h"
#include "support/SyntheticCloud.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Points per call for addCachePoints, addPoints and the plain write alike; build also passes the
// call index c to transferCachePoints in the same steps.
constexpr int CALL = 1000000;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Points {
    std::vector<double> xyz;
    std::vector<char> attributes;
    std::vector<char> records;  // the cache's own layout, for the plain write
    int64_t count = 0;
    // Rounds up, so a partial last call is counted: 2,500,000 points make 3 calls, and callSize(2)
    // is 2,500,000 - 2,000,000 = 500,000.
    int calls() const { return int((count + CALL - 1) / CALL); }
    int callSize(int c) const { return int(std::min<int64_t>(CALL, count - int64_t(c) * CALL)); }
};

Points makePoints(const SyntheticCloud& cloud) {
    Points p;
    p.count = cloud.count();
    p.xyz.resize(size_t(3 * p.count));
    p.attributes.resize(size_t(5 * p.count));
    cloud.generate(0, p.count, p.xyz.data(), p.attributes.data());
    // Each 17-byte record is three floats (12 bytes) followed by the point's 5 attribute bytes.
    p.records.resize(size_t(17 * p.count));
    for (int64_t i = 0; i < p.count; ++i) {
        float f[3];
        // Coordinates are stored as offsets from the first point, so the floats stay small; when
        // count is 0 this loop never runs and xyz is never read.
        for (int a = 0; a < 3; ++a) f[a] = float(p.xyz[size_t(3 * i + a)] - p.xyz[size_t(a)]);
        std::memcpy(&p.records[size_t(17 * i)], f, 12);
        std::memcpy(&p.records[size_t(17 * i + 12)], &p.attributes[size_t(5 * i)], 5);
    }
    return p;
}

// Only open and the writes are timed; close and removal fall after the clock stops, so the figure
// matches what cacheWrite times.
double plainWrite(const Points& p, const std::string& path) {
    auto t = Clock::now();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    for (int c = 0; c < p.calls(); ++c) {
        const char* data = &p.records[size_t(17) * size_t(c) * CALL];
        size_t left = size_t(17) * size_t(p.callSize(c));
        while (left > 0) {
            // write may take fewer bytes than asked, so the loop advances by what was written; a
            // zero or negative result returns -1.
            ssize_t n = ::write(fd, data, left);
            if (n <= 0) return -1;
            data += n, left -= size_t(n);
        }
    }
    const double s = since(t);
    ::close(fd);
    fs::remove(path);
    return s;
}

// Leaves the cache filled when keep is true.
double cacheWrite(const Points& p, const std::wstring& path, bool keep) {
    // The time covers creating the cache and every addCachePoints call; any failure returns -1
    // instead of a time.
    auto t = Clock::now();
    if (!createTempCache(path.c_str())) return -1;
    for (int c = 0; c < p.calls(); ++c)
        if (!addCachePoints(&p.xyz[size_t(3) * size_t(c) * CALL], &p.attributes[size_t(5) * size_t(c) * CALL],
                            p.callSize(c)))
            return -1;
    const double s = since(t);
    if (!keep) closeTempCache();
    return s;
}

struct BuildTimes {
    double feed, total;
};

BuildTimes build(const Points& p, const double bounds[6], const std::wstring& out, bool fromCache) {
    auto t = Clock::now();
    // Both fields stay -1 when createKTR fails.
    BuildTimes times{-1, -1};
    if (!createKTR(out.c_str(), bounds, p.count, 0, 0.0f)) return times;
    const double zero[3] = {0, 0, 0};
    // The cache is read from its start in every round, because main fills it once and keeps it
    // open for all builds.
    if (fromCache) rewindCache();
    for (int c = 0; c < p.calls(); ++c) {
        if (fromCache)
            transferCachePoints(c, zero, zero);
        else
            addPoints(&p.xyz[size_t(3) * size_t(c) * CALL], &p.attributes[size_t(5) * size_t(c) * CALL],
                      p.callSize(c));
    }
    // The feed time includes createKTR, so both paths carry the same set-up cost.
    times.feed = since(t);
    // A count below N means the tree dropped points, which would make the two builds unequal.
    if (getKTRProgress(0) != p.count) std::printf("  (accepted %lld of %lld)\n", getKTRProgress(0), (long long)p.count);
    indexKTR(0.0, 0.0001, 0.0, 1.0);
    // Indexing leaves work in the ktrCache pool; waiting for it keeps that work inside the total
    // time.
    ktrCache.WaitAll();
    times.total = since(t);
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    const ProgramArguments args(argc, argv, "[points] [rounds] [all|write]");
    args.atMost(3);
    // Defaults of 10,000,000 points and 5 rounds; a third word of "write" stops after the write
    // comparison.
    const int64_t count = args.integer(0, 10000000, 1, 1000000000000LL);
    const int rounds = static_cast<int>(args.integer(1, 5, 1, 1000000));
    const bool writeOnly = args.choice(2, "all", {"all", "write"}) == "write";
    // The directory name carries the process id, so concurrent runs do not share files.
    const fs::path dir = fs::temp_directory_path() / ("ktr_bench_cache_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string plainPath = (dir / "plain.bin").string();
    const std::string cachePath = (dir / "cache.tmp").string();
    const std::string outPath = (dir / "out.ktr").string();
    // Widens each byte into one wide character for the engine's wide-string paths.
    const std::wstring wideCache(cachePath.begin(), cachePath.end()), wideOut(outPath.begin(), outPath.end());

    SyntheticCloud cloud(SyntheticCloud::Kind::Buildings, count, 3000.0, 17, 0, 0, 0, SyntheticCloud::Order::Scan);
    const Points points = makePoints(cloud);
    std::printf("bench_temp_cache: %lld points in calls of %d, %d rounds, medians\n", (long long)count, CALL, rounds);

    std::vector<double> plain, cached;
    // Plain and cache writes alternate within each round so that other load on the machine weighs
    // on both alike.
    for (int r = 0; r < rounds; ++r) {
        plain.push_back(plainWrite(points, plainPath));
        cached.push_back(cacheWrite(points, wideCache, false));
    }
    const double mp = BenchFixtures::median(plain), mc = BenchFixtures::median(cached);
    // The rate is plain time over cache time: 2 s plain and 4 s cache print 0.50x, and above 1 the
    // cache is faster.
    std::printf("write: plain %.3f s (%.1f M pts/s), addCachePoints %.3f s (%.1f M pts/s): cache rate = %.2fx plain\n",
                mp, double(count) / mp / 1e6, mc, double(count) / mc / 1e6, mp / mc);
    std::fflush(stdout);
    if (writeOnly) {
        fs::remove_all(dir);
        return 0;
    }

    // This fill is untimed; it exists only so the cached builds have points to transfer.
    cacheWrite(points, wideCache, true);
    std::vector<double> directFeed, directTotal, cacheFeed, cacheTotal;
    for (int r = 0; r < rounds; ++r) {
        // Both builds write the same output path, each in turn, so neither gains from a warmer
        // disk.
        BuildTimes d = build(points, cloud.bounds(), wideOut, false);
        BuildTimes c = build(points, cloud.bounds(), wideOut, true);
        directFeed.push_back(d.feed), directTotal.push_back(d.total);
        cacheFeed.push_back(c.feed), cacheTotal.push_back(c.total);
    }
    closeTempCache();
    const double dt = BenchFixtures::median(directTotal), ct = BenchFixtures::median(cacheTotal);
    // Compares totals, feed plus indexing: a direct total of 10 s and a transfer total of 12 s
    // print 1.200x.
    std::printf("build: addPoints feed %.3f s, total %.3f s; transfer feed %.3f s, total %.3f s: "
                "transfer+build = %.3fx direct\n",
                BenchFixtures::median(directFeed), dt, BenchFixtures::median(cacheFeed), ct, ct / dt);
    std::error_code ignored;
    // The error code stops a failed removal from throwing at exit.
    fs::remove_all(dir, ignored);
    return 0;
}
