// Opening and decoding speed of local KTR files.
//
// Writes synthetic version-17 and version-18 files of 1, 10 and 50 million
// points (nodes of 20,000 points in a balanced tree) into a temporary folder,
// then prints for each:
//  - the time loadPointCloudFile takes (it reads the header and the node
//    table only, so it grows with the node count, not the point count);
//  - the single-core decode rate in million points per second: every node's
//    data decoded by KTRNodeParser into 20-byte point vertices, as a load job
//    does (copying the bytes out of the mapping counted separately);
//  - the rate of getNodePoints over all nodes (the C interface path).
// Usage: bench_open_decode [millions...]   (default 1 10 50)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ProgramArguments.h"
#include "FerroxEngine.h"
#include "core/FileMemoryMap.h"
#include "format/KTRHeader.h"
#include "format/KTRNodeParser.h"
#include "format/KTRNodeRecord.h"
#include "format/KTRPoint.h"
#include "support/KtrFixtureWriter.h"

namespace {

constexpr int POINTS_PER_NODE = 20000;

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Node {
    double box[6];
    KTRNodeRecord record;
};

// A balanced tree of n nodes in pre-order, boxes halved along the longest side.
void buildTree(std::vector<Node>& nodes, const double box[6], int n) {
    Node node;
    std::copy(box, box + 6, node.box);
    double sides[3] = {box[3] - box[0], box[4] - box[1], box[5] - box[2]};
    int axis = sides[2] > sides[0] && sides[2] > sides[1] ? 2 : sides[1] > sides[0] ? 1 : 0;
    int lower = (n - 1 + 1) / 2, upper = (n - 1) / 2;
    node.record.flags = uint8_t((lower ? 1 : 0) | (upper ? 2 : 0) | (4 << axis));
    nodes.push_back(node);
    double mid = (box[axis] + box[axis + 3]) * 0.5;
    double child[6];
    std::copy(box, box + 6, child);
    child[axis + 3] = mid;
    if (lower) buildTree(nodes, child, lower);
    std::copy(box, box + 6, child);
    child[axis] = mid;
    if (upper) buildTree(nodes, child, upper);
}

std::vector<uint8_t> encodeNode(Node& node, int version, int count, std::mt19937_64& rng) {
    const double* b = node.box;
    double side = std::max({b[3] - b[0], b[4] - b[1], b[5] - b[2]});
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<KTRPoint> points(static_cast<size_t>(count));
    for (KTRPoint& p : points) {
        p.x = b[0] + unit(rng) * (b[3] - b[0]);
        p.y = b[1] + unit(rng) * (b[4] - b[1]);
        p.z = b[2] + unit(rng) * (b[5] - b[2]);
        uint64_t r = rng();
        std::memcpy(p.attributes, &r, 5);
    }
    std::vector<uint8_t> data;
    if (version == 17) {
        int n = side > 1600 ? 4 : side > 6 ? 3 : 2;
        node.record.bytesPerPoint = uint8_t(3 * n + 5);
        data.resize(size_t(count) * node.record.bytesPerPoint);
        for (int i = 0; i < count; ++i)
            points[size_t(i)].toCompressedByteArray(b[0], b[1], b[2], 10000.0, reinterpret_cast<char*>(data.data()),
                                                    int64_t(i) * node.record.bytesPerPoint, n);
        node.record.pointCount = node.record.originalPointCount = uint16_t(count);
    } else {
        uint32_t field = std::max<uint32_t>(1, uint32_t(side / 256 * 10000));
        double cell = field / 10000.0;
        node.record.filter = cell;
        for (KTRPoint& p : points)
            p.sortKey = KtrFixtureWriter::mortonCode(uint64_t((p.x - b[0]) / cell), uint64_t((p.y - b[1]) / cell),
                                                     uint64_t((p.z - b[2]) / cell));
        std::sort(points.begin(), points.end(), KTRPoint::compareIndex);
        uint64_t previous = 0;
        int written = 0;
        for (const KTRPoint& p : points) {
            if (written && p.sortKey == previous) continue;
            KtrFixtureWriter::appendLeb128(data, p.sortKey - previous);
            uint32_t word = KTRNodeParser::encodeAttributes(p.attributes);
            data.insert(data.end(), {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16)});
            previous = p.sortKey;
            ++written;
        }
        node.record.pointCount = node.record.originalPointCount = uint16_t(written);
        node.record.dataLength = uint32_t(data.size());
    }
    return data;
}

// Writes the file and returns its nodes (records as written).
std::vector<Node> writeFile(const std::string& path, int version, long long points) {
    const double bounds[6] = {1000, 2000, 100, 1150, 2130, 140};
    int nodeCount = int((points + POINTS_PER_NODE - 1) / POINTS_PER_NODE);
    std::vector<Node> nodes;
    buildTree(nodes, bounds, nodeCount);
    const uint64_t tableEnd = 124 + uint64_t(nodeCount) * KTRNodeRecord::recordLength(version);

    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) std::exit(1);
    std::fseek(out, long(tableEnd), SEEK_SET);
    std::mt19937_64 rng(42);
    uint64_t position = tableEnd;
    long long left = points, total = 0;
    for (Node& node : nodes) {
        int count = int(std::min<long long>(left, POINTS_PER_NODE));
        left -= count;
        std::vector<uint8_t> data = encodeNode(node, version, count, rng);
        node.record.dataOffset = data.empty() ? ~0ull : position;
        std::fwrite(data.data(), 1, data.size(), out);
        position += data.size();
        total += node.record.pointCount;
    }
    KtrFixtureWriter::Header h;
    h.version = version;
    std::copy(bounds, bounds + 6, h.bounds);
    std::vector<uint8_t> head = KtrFixtureWriter::headerBytes(h, nodeCount, total);
    for (const Node& node : nodes) node.record.write(head, version);
    std::fseek(out, 0, SEEK_SET);
    std::fwrite(head.data(), 1, head.size(), out);
    std::fclose(out);
    return nodes;
}

// Sends standard output to /dev/null for its lifetime (the engine reports
// every opening there), unless BENCH_VERBOSE is set.
class QuietStdout {
public:
    QuietStdout() {
        if (std::getenv("BENCH_VERBOSE")) return;
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout() {
        if (saved < 0) return;
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }

private:
    int saved = -1;
};

// Decodes every node on this thread into 20-byte vertices.
void measureDecode(const std::string& path, int version, const std::vector<Node>& nodes) {
    FileMemoryMap file;
    {
        QuietStdout quiet;
        file.openFile(std::wstring(path.begin(), path.end()), false, 0);
    }
    std::vector<unsigned char> stored(size_t(POINTS_PER_NODE) * 17 + 64);
    std::vector<unsigned char> vertices(size_t(POINTS_PER_NODE) * 20);
    // The machine is shared: the best of several rounds is the figure least
    // disturbed by other work.
    double bestDecode = 0, bestWithCopy = 0;
    for (int round = 0; round < 7; ++round) {
        double decodeSeconds = 0, copySeconds = 0;
        long long decoded = 0;
        for (const Node& node : nodes) {
            const KTRNodeRecord& r = node.record;
            uint64_t size = r.diskSize(version);
            auto start = Clock::now();
            if (!file.readData(reinterpret_cast<char*>(stored.data()), 0, (long long)r.dataOffset, int(size))) continue;
            copySeconds += secondsSince(start);
            start = Clock::now();
            KTRNodeParser parser(stored.data(), size, r.filter, r.bytesPerPoint, version);
            unsigned char* out = vertices.data();
            decoded += parser.decode(r.pointCount, true, [out](int i, double x, double y, double z,
                                                               const unsigned char* a) {
                unsigned char* v = out + 20 * i;
                float f[3] = {float(x), float(y), float(z)};
                std::memcpy(v, f, 12);
                std::memcpy(v + 12, a, 5);
                v[17] = 0;
            });
            decodeSeconds += secondsSince(start);
        }
        bestDecode = std::max(bestDecode, decoded / decodeSeconds / 1e6);
        bestWithCopy = std::max(bestWithCopy, decoded / (decodeSeconds + copySeconds) / 1e6);
    }
    std::printf("  v%d decode: %.1f Mpts/s on one core (%.1f with the copy out of the mapping)\n", version,
                bestDecode, bestWithCopy);
}

struct OpenFigures {
    bool opened = false;
    double openMilliseconds = 0;
    double nodePointsRate = 0;
    // The same through a second, read-only opening of the file (nobody
    // edits it), and the time its getPointCount takes.
    double readOnlyRate = 0;
    double readOnlyCountMilliseconds = 0;
};

// Opens the file three times (best time counts), then reads every node
// through getNodePoints, through that opening and through a second,
// read-only one. The engine's own report lines are not shown.
OpenFigures measureOpen(const std::string& path, const std::vector<Node>& nodes) {
    QuietStdout quiet;
    OpenFigures figures;
    std::wstring wide(path.begin(), path.end());
    double best = 1e9;
    int id = -1;
    for (int round = 0; round < 3; ++round) {
        if (id >= 0) closePointCloud(id);
        auto start = Clock::now();
        id = loadPointCloudFile(wide.c_str());
        best = std::min(best, secondsSince(start));
        if (id < 0) break;
    }
    if (id >= 0) {
        std::vector<double> xyz(size_t(POINTS_PER_NODE) * 3);
        std::vector<unsigned char> attributes(size_t(POINTS_PER_NODE) * 5);
        const auto rate = [&](int cloud) {
            long long points = 0;
            auto start = Clock::now();
            for (size_t i = 0; i < nodes.size(); ++i)
                points += getNodePoints(xyz.data(), attributes.data(), cloud, int(i), false);
            return points / secondsSince(start) / 1e6;
        };
        figures.opened = true;
        figures.openMilliseconds = best * 1e3;
        figures.nodePointsRate = rate(id);
        const int second = loadPointCloudFile(wide.c_str());
        if (second >= 0) {
            figures.readOnlyRate = rate(second);
            auto start = Clock::now();
            getPointCount(second);
            figures.readOnlyCountMilliseconds = secondsSince(start) * 1e3;
            closePointCloud(second);
        }
        closePointCloud(id);
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long long> millions;
    const ProgramArguments args(argc, argv, "[millions of points...]");
    for (size_t i = 0; i < args.count(); ++i) millions.push_back(args.integer(i, 0, 1, 100000));
    if (millions.empty()) millions = {1, 10, 50};

    char pattern[] = "/tmp/bench_open_decode.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string folder = pattern;
    for (long long m : millions) {
        std::printf("%lld million points:\n", m);
        for (int version : {17, 18}) {
            std::string path = folder + "/cloud" + std::to_string(version) + ".ktr";
            std::vector<Node> nodes = writeFile(path, version, m * 1000000);
            OpenFigures open = measureOpen(path, nodes);
            if (open.opened)
                std::printf("  v%d open: %.2f ms for %zu nodes; getNodePoints: %.1f Mpts/s (read-only opening: "
                            "%.1f Mpts/s, getPointCount %.3f ms)\n",
                            version, open.openMilliseconds, nodes.size(), open.nodePointsRate, open.readOnlyRate,
                            open.readOnlyCountMilliseconds);
            else
                std::printf("  v%d: the engine refused the file\n", version);
            measureDecode(path, version, nodes);
            std::fflush(stdout);
            std::remove(path.c_str());
        }
    }
    rmdir(folder.c_str());
    return 0;
}
