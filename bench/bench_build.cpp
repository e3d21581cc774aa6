// End-to-end build throughput against the floor of this machine.
//
// For each cloud the raw input (x, y, z as doubles and five attribute bytes
// a point, in runs of 65536 points) is first written to a file. A build then
// reads it back with pread on 1 and on 8 feeding threads, each taking the
// next run of the file as a host's reader threads would, in calls to
// addPoints of 65536 points (--call N: N points a call, at most 65536), and
// runs indexKTR to a finished file.
// The floor is a plain pass over the same bytes in the same run: reading the
// raw input once and writing a file of the output's size, neither synced,
// the fastest of three. Printed: each build's phases, its time over the
// floor, the speed-up of 8 feeding threads over 1, and the peak anonymous
// memory of the process (the raw input is read, never held).
//
// Usage: bench_build [--threads N] [--order scan|random] [--call N] [points...]
//   (default: 1 and 8 threads, both orders, 10, 25 and 100 million points)

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "support/SyntheticCloud.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t CHUNK = 65536;  // points a run of the raw input file
constexpr int64_t CHUNK_BYTES = CHUNK * 29;  // x, y, z doubles, then 5 attribute bytes a point

bool writeAll(int fd, const char* data, size_t bytes);

int64_t callSize = CHUNK;  // points an addPoints call

long long rssAnon() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::stoll(line.substr(8)) * 1024;
    return 0;
}

// Under `perf record --control fifo:F -D -1`, with BENCH_PERF_CONTROL=F the
// profile covers the builds only, not the making of the raw input.
void perfControl(const char* command) {
    static const char* fifo = std::getenv("BENCH_PERF_CONTROL");
    if (!fifo) return;
    const int fd = ::open(fifo, O_WRONLY);
    if (fd < 0) return;
    writeAll(fd, command, std::strlen(command));
    ::close(fd);
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// CPU seconds of the whole process so far (user + system): with the wall
// time, how many cores a phase kept busy.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

bool preadAll(int fd, char* data, size_t bytes, off_t at) {
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, data, bytes, at);
        if (n <= 0) return false;
        data += n, bytes -= size_t(n), at += n;
    }
    return true;
}

bool writeAll(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::write(fd, data, bytes);
        if (n <= 0) return false;
        data += n, bytes -= size_t(n);
    }
    return true;
}

// Chunk c of the file: CHUNK points' coordinates, then their attributes.
void writeRawInput(const SyntheticCloud& cloud, const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    const int64_t chunks = (cloud.count() + CHUNK - 1) / CHUNK;
    std::atomic<int64_t> next{0};
    std::vector<std::thread> writers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        writers.emplace_back([&] {
            std::vector<char> bytes(CHUNK_BYTES);
            for (int64_t c; (c = next.fetch_add(1)) < chunks;) {
                const int64_t n = cloud.generate(c * CHUNK, CHUNK, reinterpret_cast<double*>(bytes.data()),
                                                 bytes.data() + CHUNK * 24);
                if (::pwrite(fd, bytes.data(), size_t(n == CHUNK ? CHUNK_BYTES : n * 24), off_t(c * CHUNK_BYTES)) < 0 ||
                    (n < CHUNK && ::pwrite(fd, bytes.data() + CHUNK * 24, size_t(n * 5), off_t(c * CHUNK_BYTES + n * 24)) < 0))
                    std::perror("raw input");
            }
        });
    for (auto& w : writers) w.join();
    ::close(fd);
}

// Reading the raw input once and writing `outputBytes` to a new file.
double plainPass(const std::string& rawPath, const std::string& outPath, int64_t outputBytes) {
    constexpr size_t STEP = 8 << 20;
    std::vector<char> buffer(STEP);
    auto t0 = Clock::now();
    const int in = ::open(rawPath.c_str(), O_RDONLY);
    const int out = ::open(outPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    for (ssize_t n; (n = ::read(in, buffer.data(), STEP)) > 0;) {
    }
    for (int64_t left = outputBytes; left > 0; left -= int64_t(STEP))
        writeAll(out, buffer.data(), size_t(std::min<int64_t>(left, STEP)));
    ::close(out);
    ::close(in);
    const double s = seconds(t0, Clock::now());
    fs::remove(outPath);
    return s;
}

struct Build {
    double total = 0;
    int64_t outputBytes = 0;
};

Build build(const SyntheticCloud& cloud, const std::string& rawPath, int threads, const std::string& path) {
    const std::wstring widePath(path.begin(), path.end());
    const long long before = rssAnon();
    std::atomic<long long> peak{before}, feedPeak{before}, compilePeak{before};
    std::atomic<bool> done{false}, compiling{false};
    std::thread sampler([&] {
        while (!done) {
            const long long now = rssAnon();
            peak = std::max(peak.load(), now);
            (compiling ? compilePeak : feedPeak) = std::max((compiling ? compilePeak : feedPeak).load(), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const int64_t points = cloud.count();
    perfControl("enable\n");
    const double c0 = cpuSeconds();
    auto t0 = Clock::now();
    if (!createKTR(widePath.c_str(), cloud.bounds(), points, 0, 0.0f)) {
        std::printf("createKTR failed for %s\n", path.c_str());
        done = true;
        sampler.join();
        return {};
    }
    const int fd = ::open(rawPath.c_str(), O_RDONLY);
    const int64_t chunks = (points + CHUNK - 1) / CHUNK;
    std::atomic<int64_t> nextChunk{0};
    std::vector<std::thread> feeders;
    for (int t = 0; t < threads; ++t)
        feeders.emplace_back([&] {
            std::vector<char> bytes(CHUNK_BYTES);
            for (int64_t c; (c = nextChunk.fetch_add(1)) < chunks;) {
                const int64_t n = std::min(CHUNK, points - c * CHUNK);
                if (!preadAll(fd, bytes.data(), size_t(n == CHUNK ? CHUNK_BYTES : n * 29), off_t(c * CHUNK_BYTES))) {
                    std::printf("raw input cut short\n");
                    return;
                }
                const double* xyz = reinterpret_cast<const double*>(bytes.data());
                for (int64_t k = 0; k < n; k += callSize)
                    addPoints(xyz + 3 * k, bytes.data() + n * 24 + 5 * k, int(std::min(callSize, n - k)));
            }
        });
    for (auto& f : feeders) f.join();
    ::close(fd);
    auto t1 = Clock::now();
    const double c1 = cpuSeconds();
    compiling = true;
    indexKTR(0.0, 0.0001, 0.0, 1.0);
    while (getKTRProgress(2) != 0 || fs::exists(path + ".scratch")) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto t2 = Clock::now();
    const double c2 = cpuSeconds();
    perfControl("disable\n");
    done = true;
    sampler.join();
    Build result;
    result.total = seconds(t0, t2);
    result.outputBytes = int64_t(fs::file_size(path));
    std::printf("  %d feeding thread(s): feed %.2f s (%.1f CPU s), compile+write %.2f s (%.1f CPU s), "
                "end to end %.2f s = %.2f M pts/s; accepted %lld, file %.0f MB; RssAnon peak %.1f MB "
                "(feeding %.1f MB, compiling %.1f MB)\n",
                threads, seconds(t0, t1), c1 - c0, seconds(t1, t2), c2 - c1, result.total,
                double(points) / result.total / 1e6, getKTRProgress(0), double(result.outputBytes) / 1e6,
                double(peak) / 1e6, double(feedPeak) / 1e6, double(compilePeak) / 1e6);
    std::fflush(stdout);
    fs::remove(path);
    return result;
}

void run(int64_t points, const std::vector<int>& threadCounts, SyntheticCloud::Order order, const fs::path& dir) {
    SyntheticCloud cloud(SyntheticCloud::Kind::Buildings, points, 3000.0, 17, 0, 0, 0, order);
    const std::string rawPath = (dir / "raw.bin").string();
    writeRawInput(cloud, rawPath);
    std::printf("%s order, %lld points (raw input %.0f MB)\n", order == SyntheticCloud::Order::Scan ? "scan" : "random",
                (long long)points, double(fs::file_size(rawPath)) / 1e6);
    std::vector<Build> builds;
    for (int threads : threadCounts)
        builds.push_back(build(cloud, rawPath, threads, (dir / ("bench_" + std::to_string(threads) + ".ktr")).string()));
    int64_t outputBytes = 0;
    for (const Build& b : builds) outputBytes = std::max(outputBytes, b.outputBytes);
    double floor = 1e30;
    for (int pass = 0; pass < 3; ++pass) floor = std::min(floor, plainPass(rawPath, (dir / "plain.bin").string(), outputBytes));
    std::printf("  plain pass (read the raw input, write %.0f MB; fastest of 3): %.3f s\n", double(outputBytes) / 1e6,
                floor);
    for (size_t i = 0; i < builds.size(); ++i)
        std::printf("  %d feeding thread(s): end to end / plain pass = %.1fx\n", threadCounts[i], builds[i].total / floor);
    for (size_t i = 1; i < builds.size(); ++i)
        std::printf("  %d threads against %d: %.2fx faster\n", threadCounts[i], threadCounts[0],
                    builds[0].total / builds[i].total);
    std::fflush(stdout);
    fs::remove(rawPath);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int64_t> sizes;
    std::vector<int> threadCounts = {1, 8};
    std::vector<SyntheticCloud::Order> orders = {SyntheticCloud::Order::Random, SyntheticCloud::Order::Scan};
    const ProgramArguments args(argc, argv, "[--threads N] [--call N] [--order random|scan] [points...]");
    for (size_t i = 0; i < args.count(); ++i) {
        const std::string& arg = args.at(i);
        const bool valued = arg == "--threads" || arg == "--call" || arg == "--order";
        if (valued && i + 1 == args.count()) args.refuse(arg + " needs a value");
        if (arg == "--threads") {
            threadCounts = {static_cast<int>(args.integer(++i, 1, 1, 1024))};
        } else if (arg == "--call") {
            callSize = args.integer(++i, CHUNK, 1, CHUNK);
        } else if (arg == "--order") {
            orders = {args.choice(++i, "random", {"random", "scan"}) == "scan" ? SyntheticCloud::Order::Scan
                                                                              : SyntheticCloud::Order::Random};
        } else if (arg.rfind("-", 0) == 0) {
            args.refuse("unknown argument \"" + arg + "\"");
        } else {
            sizes.push_back(args.integer(i, 0, 1, 1000000000000LL));
        }
    }
    if (sizes.empty()) sizes = {10000000, 25000000, 100000000};
    fs::path dir = fs::temp_directory_path() / ("ktr_bench_build_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("bench_build: %u hardware threads, %lld points an addPoints call\n", std::thread::hardware_concurrency(),
                (long long)callSize);
    for (int64_t n : sizes)
        for (auto order : orders) run(n, threadCounts, order, dir);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
