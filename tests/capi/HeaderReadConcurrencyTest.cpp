// Any host thread may read the header of an open cloud while another
// thread writes it with setHeader: every reader sees the old header or the
// new one whole, never a mix of the two, and no reader disturbs another
// (getHeader serialises into the header's own buffer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "capi/OneCloudTest.h"
#include "support/LoadFixtures.h"

namespace {

const double BOX[6] = {0, 0, 0, 64, 32, 32};

constexpr int RESERVED = 84;
constexpr int MAX_Z = 60;

uint64_t wordAt(const char* header, int offset) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(static_cast<unsigned char>(header[offset + i])) << (8 * i);
    return v;
}

double boundAt(const char* header, int index) {
    const uint64_t raw = wordAt(header, 20 + 8 * index);
    double v;
    std::memcpy(&v, &raw, sizeof v);
    return v;
}

class HeaderRead : public OneCloudTest {};

TEST_F(HeaderRead, ReadersBesideASetHeaderLoopSeeOneHeaderWhole) {
    open(LoadFixtures::balancedTree(17, BOX, 3, 20, false), "headers.ktr");
    // Two valid headers that differ in every field the engine only carries
    // (unused words and floats, reserved, spacing) and in one bound.
    char first[124];
    getHeader(id, first);
    char second[124];
    std::memcpy(second, first, sizeof second);
    for (int offset = 68; offset < 124; ++offset) second[offset] = char(~second[offset]);
    const double maxZ = 40.0;
    std::memcpy(second + MAX_Z, &maxZ, sizeof maxZ);
    ASSERT_NE(std::memcmp(first, second, sizeof first), 0);
    const char* headers[2] = {first, second};

    const int nodes = getNodeCount(id);
    ASSERT_GT(nodes, 1);
    const int readers = 3;
    std::atomic<int> started{0};
    std::atomic<bool> done{false};
    std::atomic<long> torn{0};
    std::atomic<long> reads{0};
    auto oneOf = [&](auto same) { return same(first) || same(second); };
    auto reader = [&](int kind) {
        ++started;
        char seen[124];
        double origin[6];
        while (!done.load()) {
            bool whole = true;
            if (kind == 0) {
                getHeader(id, seen);
                whole = oneOf([&](const char* h) { return std::memcmp(seen, h, sizeof seen) == 0; });
            } else if (kind == 1) {
                const long long reserved = getReserved(id);
                whole = getVersion(id) == 17 && !headerChanged(id) && getNodeCount(id) == nodes &&
                        oneOf([&](const char* h) { return uint64_t(reserved) == wordAt(h, RESERVED); });
            } else {
                getOrigin(id, origin);
                whole = oneOf([&](const char* h) {
                    for (int i = 0; i < 6; ++i)
                        if (origin[i] != boundAt(h, i)) return false;
                    return true;
                });
            }
            if (!whole) ++torn;
            ++reads;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i) threads.emplace_back(reader, i);
    while (started.load() < readers) std::this_thread::yield();
    testing::internal::CaptureStdout();
    // Until the readers have read a good deal beside it, within a bound.
    int rounds = 0;
    while (rounds < 100 || (reads.load() < 5000 && rounds < 20000))
        setHeader(id, const_cast<char*>(headers[rounds++ & 1]));
    testing::internal::GetCapturedStdout();
    done.store(true);
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    char last[124];
    getHeader(id, last);
    const char* wrote = headers[(rounds - 1) & 1];
    EXPECT_EQ(std::memcmp(last, wrote, sizeof last), 0);
    EXPECT_EQ(std::memcmp(file->read().data(), wrote, sizeof last), 0);
}

}  // namespace
