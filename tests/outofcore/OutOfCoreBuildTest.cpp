// Builds a 25-million-point KTR file with the process's data segment limited
// to what the engine uses after loading plus 150 MiB, and checks that the
// points waited in the scratch file, not in memory: the build completes,
// the scratch file exists while points are collected and is gone after,
// and anonymous memory (RssAnon) grows by less than 150 MB.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "support/SyntheticCloud.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t POINTS = 25000000;
constexpr long long HEADROOM = 150LL << 20;
constexpr long long RSS_GROWTH_LIMIT = 150LL * 1000 * 1000;

// A field of /proc/self/status in bytes ("VmData", "RssAnon").
long long statusBytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::stoll(line.substr(n + 1)) * 1024;
    return -1;
}

int failures = 0;
void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

}  // namespace

int main() {
    if (statusBytes("VmData") < 0) {
        std::printf("skipped: /proc/self/status is not available\n");
        return 0;
    }
    fs::path dir = fs::temp_directory_path() / ("ktr_outofcore_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "big.ktr").string();
    const std::wstring widePath(path.begin(), path.end());

    SyntheticCloud cloud(SyntheticCloud::Kind::Buildings, POINTS, 2000.0, 3);
    const int threads = 2;

    // The limit: what the engine holds after loading (its pools' threads
    // included) plus 150 MiB; the feeding threads' buffers count against it.
    rlimit limit{};
    getrlimit(RLIMIT_DATA, &limit);
    limit.rlim_cur = rlim_t(statusBytes("VmData") + HEADROOM);
    if (setrlimit(RLIMIT_DATA, &limit) != 0) {
        std::printf("FAIL: setrlimit\n");
        return 1;
    }
    const long long rssBefore = statusBytes("RssAnon");
    std::atomic<long long> rssPeak{rssBefore};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done.load()) {
            long long now = statusBytes("RssAnon");
            if (now > rssPeak.load()) rssPeak.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    auto start = std::chrono::steady_clock::now();
    check(createKTR(widePath.c_str(), cloud.bounds(), POINTS, 0, 0.0f), "createKTR");
    cloud.feed(threads, [](const double* xyz, const char* attributes, int n) { addPoints(xyz, attributes, n); });
    check(fs::exists(path + ".scratch"), "the scratch file exists while points are collected");
    const long long accepted = getKTRProgress(0);
    check(accepted == POINTS, "every point was accepted");
    auto fed = std::chrono::steady_clock::now();

    indexKTR(0.0, 0.0001, 0.0, 1.0);
    while (getKTRProgress(2) != 0 || fs::exists(path + ".scratch"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The job leaves the stage at 0 last; give it a moment to return.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto built = std::chrono::steady_clock::now();
    done = true;
    sampler.join();

    check(!fs::exists(path + ".scratch"), "the scratch file is gone after the build");
    std::ifstream in(path, std::ios::binary);
    char header[124] = {};
    in.read(header, sizeof header);
    int64_t headerPoints = 0;
    std::memcpy(&headerPoints, header + 12, 8);
    check(in.good() && header[4] == 17 && headerPoints == accepted, "the header counts every accepted point");
    check(getKTRProgress(1) == headerPoints, "compile progress ends at the point count");
    const long long growth = rssPeak.load() - rssBefore;
    std::printf("RssAnon before %.1f MB, peak %.1f MB, growth %.1f MB\n", rssBefore / 1e6, rssPeak.load() / 1e6,
                growth / 1e6);
    std::printf("feeding %.2f s, compile and write %.2f s, file %.1f MB\n",
                std::chrono::duration<double>(fed - start).count(), std::chrono::duration<double>(built - fed).count(),
                double(fs::file_size(path)) / 1e6);
    check(growth < RSS_GROWTH_LIMIT, "anonymous memory grew by less than 150 MB");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return failures == 0 ? 0 : 1;
}
