// A 64 MiB multipart upload over loopback HTTPS (the service imitation and
// its storage on one server: init, 13 part URLs and PUTs on MAX_CORES
// workers, complete, list) beside one PUT of the same 64 MiB through the
// same PUT code. Medians of RUNS runs; the engine's own progress lines are
// sent to /dev/null while they run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "net/ConnectionPool.h"
#include "net/S3Utils.h"
#include "net/UploadState.h"
#include "support/BenchFixtures.h"
#include "support/CloudServiceImitation.h"
#include "support/StorageImitation.h"
#include "support/TempFile.h"
#include "support/UploadFixture.h"

namespace {

constexpr long long SIZE = 64LL * 1048576;
constexpr int RUNS = 5;

// Standard output goes nowhere while it lives.
struct Quiet {
    int saved;
    Quiet() : saved(dup(1)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Quiet() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ProgramArguments(argc, argv, "(no arguments)").atMost(0);
    const std::vector<uint8_t> bytes = uploadBytes(SIZE);
    TempFile file("bench.ktr", bytes);
    CloudServiceImitation service;
    StorageImitation storage(service);
    storage.expectFile(std::string(bytes.begin(), bytes.end()));
    if (service.connectLoggedIn() != 0) {
        std::fprintf(stderr, "login to the imitation failed\n");
        return 1;
    }
    const std::string wholeUrl = service.origin() + "/storage/?key=whole.ktr&X-Amz-Signature=s3cr3t-sig";
    const std::atomic<bool> never{false};

    std::vector<double> multipart, single, sequential;
    long code = 0;
    for (int run = 0; run < RUNS; ++run) {
        Quiet quiet;
        multipart.push_back(BenchFixtures::secondsOf([&] {
            uploadNimbrelFile(file.widePath().c_str());
            S3Utils::waitForUpload();
        }));
        single.push_back(BenchFixtures::secondsOf([&] {
            code = UploadState::put(*ConnectionPool::create(1), wholeUrl, reinterpret_cast<const char*>(bytes.data()),
                                    SIZE, never, nullptr);
        }));
        // The parts' PUTs alone, one after another: what the requests to
        // the service and the parallel pool add or save.
        sequential.push_back(BenchFixtures::secondsOf([&] {
            const auto pool = ConnectionPool::create(1);
            for (int part = 1; part <= 13; ++part) {
                const long long offset = (part - 1) * S3Utils::UPLOAD_PART_SIZE;
                const long long length = std::min(S3Utils::UPLOAD_PART_SIZE, SIZE - offset);
                UploadState::put(*pool, service.origin() + "/storage/?uploadId=" + StorageImitation::UPLOAD_ID +
                                     "&partNumber=" + std::to_string(part) + "&X-Amz-Signature=s3cr3t-sig",
                                 reinterpret_cast<const char*>(bytes.data()) + offset, length, never, nullptr);
            }
        }));
        service.clearRequests();
    }
    const bool sound = storage.mismatches() == 0 && code == 200 &&
                       storage.count("complete") == static_cast<size_t>(RUNS);
    const double multipartS = BenchFixtures::median(multipart);
    const double singleS = BenchFixtures::median(single);
    const double sequentialS = BenchFixtures::median(sequential);
    std::printf("64 MiB over loopback HTTPS, medians of %d runs\n", RUNS);
    std::printf("multipart upload (13 parts):   %.3f s  (%.0f MiB/s)\n", multipartS, 64 / multipartS);
    std::printf("one PUT of the same bytes:     %.3f s  (%.0f MiB/s)\n", singleS, 64 / singleS);
    std::printf("13 part PUTs in sequence:      %.3f s  (%.0f MiB/s)\n", sequentialS, 64 / sequentialS);
    std::printf("ratio multipart / one PUT:     %.2f\n", multipartS / singleS);
    std::printf("storage checks: %s\n", sound ? "every byte as expected" : "MISMATCH");
    return sound ? 0 : 1;
}
