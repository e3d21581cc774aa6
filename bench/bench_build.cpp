// End-to-end build throughput: points fed through addPoints (from 1 and from
// 4 threads), then indexKTR to a finished file, for synthetic clouds of 25
// and 100 million points, with the peak anonymous memory of the process.
// Each size runs twice: points in scan order, as a scanner delivers them,
// and in random order, where every point lands in a different leaf.
//
// Usage: bench_build [--threads N] [--order scan|random] [points...]
//   (default: 1 and 4 threads, both orders, 25000000 and 100000000 points)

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

#include "FerroxEngine.h"
#include "support/SyntheticCloud.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long long rssAnon() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::stoll(line.substr(8)) * 1024;
    return 0;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// CPU seconds of the whole process so far (user + system): with the wall
// time, how many cores a phase kept busy, and what it cost on a busy machine.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

void feed(const SyntheticCloud& cloud, int threads) {
    cloud.feed(threads, [](const double* xyz, const char* attributes, int n) { addPoints(xyz, attributes, n); });
}

void run(int64_t points, int threads, SyntheticCloud::Order order, const fs::path& dir) {
    SyntheticCloud cloud(SyntheticCloud::Kind::Buildings, points, 3000.0, 17, 0, 0, 0, order);
    const std::string path = (dir / ("bench_" + std::to_string(points) + "_" + std::to_string(threads) + ".ktr")).string();
    const std::wstring widePath(path.begin(), path.end());

    // Generating the points alone, for comparison (one thread).
    {
        std::vector<double> xyz(8192 * 3);
        std::vector<char> attributes(8192 * 5);
        auto g0 = Clock::now();
        const int64_t sample = std::min<int64_t>(points, 2000000);
        for (int64_t first = 0; first < sample; first += 8192) cloud.generate(first, 8192, xyz.data(), attributes.data());
        double rate = double(sample) / seconds(g0, Clock::now());
        std::printf("  generating alone: %.2f M pts/s per thread\n", rate / 1e6);
    }

    const long long before = rssAnon();
    std::atomic<long long> peak{before}, compilePeak{before};
    std::atomic<bool> done{false}, compiling{false};
    std::thread sampler([&] {
        while (!done) {
            const long long now = rssAnon();
            peak = std::max(peak.load(), now);
            if (compiling) compilePeak = std::max(compilePeak.load(), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const double c0 = cpuSeconds();
    auto t0 = Clock::now();
    if (!createKTR(widePath.c_str(), cloud.bounds(), points, 0, 0.0f)) {
        std::printf("createKTR failed for %s\n", path.c_str());
        done = true;
        sampler.join();
        return;
    }
    feed(cloud, threads);
    auto t1 = Clock::now();
    const double c1 = cpuSeconds();
    compiling = true;
    indexKTR(0.0, 0.0001, 0.0, 1.0);
    while (getKTRProgress(2) != 0 || fs::exists(path + ".scratch")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto t2 = Clock::now();
    const double c2 = cpuSeconds();
    done = true;
    sampler.join();
    const double total = seconds(t0, t2);
    std::printf("%s order, %lld points, %d feeding thread(s): feed %.2f s (%.2f M pts/s, %.1f CPU s), "
                "compile+write %.2f s (%.1f CPU s), end to end %.2f s = %.2f M pts/s; accepted %lld, file %.0f MB; "
                "RssAnon peak +%.1f MB (compiling +%.1f MB)\n",
                order == SyntheticCloud::Order::Scan ? "scan" : "random", (long long)points, threads, seconds(t0, t1),
                double(points) / seconds(t0, t1) / 1e6, c1 - c0, seconds(t1, t2), c2 - c1, total,
                double(points) / total / 1e6, getKTRProgress(0), double(fs::file_size(path)) / 1e6,
                double(peak - before) / 1e6, double(compilePeak - before) / 1e6);
    std::fflush(stdout);
    fs::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int64_t> sizes;
    std::vector<int> threadCounts = {1, 4};
    std::vector<SyntheticCloud::Order> orders = {SyntheticCloud::Order::Scan, SyntheticCloud::Order::Random};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc) {
            threadCounts = {std::max(1, std::atoi(argv[++i]))};
        } else if (arg == "--order" && i + 1 < argc) {
            const std::string name = argv[++i];
            orders = {name == "scan" ? SyntheticCloud::Order::Scan : SyntheticCloud::Order::Random};
        } else {
            sizes.push_back(std::atoll(argv[i]));
        }
    }
    if (sizes.empty()) sizes = {25000000, 100000000};
    fs::path dir = fs::temp_directory_path() / ("ktr_bench_build_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("bench_build: %u hardware threads\n", std::thread::hardware_concurrency());
    for (int64_t n : sizes)
        for (auto order : orders)
            for (int threads : threadCounts) run(n, threads, order, dir);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
