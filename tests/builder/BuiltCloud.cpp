/*
 * Reads built clouds back for the builder tests. FedPoints collects points as the engine takes
 * them, 3 doubles and 5 attribute bytes each. build runs createKTR, addPoints in chunks and
 * indexKTR, then waits for the queued work to finish. The BuiltCloud constructor opens the file
 * through the engine's read calls, rebuilds every node's box from the tree flags by halving the
 * parent's box, and loads each node's points. The check methods then compare these nodes and
 * points with the points that were fed in. Files go into a per-process temporary folder that is
 * removed at exit.
 */
#include "BuiltCloud.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unordered_map>

#include "FerroxEngine.h"
#include "core/EnginePools.h"
#include "format/KTRHeader.h"

namespace fs = std::filesystem;

void FedPoints::add(double x, double y, double z, const unsigned char a[5]) {
    xyz.insert(xyz.end(), {x, y, z});
    attributes.insert(attributes.end(), reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(a) + 5);
}

namespace {
// The folder of this process's built files, removed when the process ends.
struct TempFolder {
    // The process id in the folder name keeps test processes that run at the same time apart.
    fs::path dir = fs::temp_directory_path() / ("ktr_build_tests_" + std::to_string(getpid()));
    ~TempFolder() {
        std::error_code ignored;
        // The error code overload keeps a failed removal from throwing during exit.
        fs::remove_all(dir, ignored);
    }
};
}  // namespace

std::string BuiltCloud::tempPath(const std::string& name) {
    // Made on first use and destroyed when the process exits, taking the folder with it;
    // create_directories does nothing when the folder already exists.
    static TempFolder folder;
    fs::create_directories(folder.dir);
    return (folder.dir / name).string();
}

// Each char becomes one wchar_t, so only single-byte characters come through unchanged.
std::wstring BuiltCloud::wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void BuiltCloud::waitForBuild() { ktrCache.WaitAll(); }

bool BuiltCloud::build(const std::string& path, const double bounds[6], const FedPoints& points,
                       const BuildSettings& s, long long* accepted) {
    // A negative announced count means announcing exactly the number of points fed.
    long long announced = s.announced < 0 ? (long long)points.size() : s.announced;
    if (!createKTR(wide(path).c_str(), bounds, announced, s.type, 0.0f)) return false;
    // feedChunk must be positive; points are fed in chunks of that size, the last one shorter.
    for (size_t first = 0; first < points.size(); first += size_t(s.feedChunk)) {
        int n = int(std::min(points.size() - first, size_t(s.feedChunk)));
        EXPECT_TRUE(addPoints(points.xyz.data() + 3 * first, points.attributes.data() + 5 * first, n));
    }
    // The accepted count is read from progress counter 0 before indexing starts.
    if (accepted) *accepted = getKTRProgress(0);
    indexKTR(s.noiseRadius, s.cell, s.duplicateRadius, s.quantum);
    // Returns only once everything queued on ktrCache has finished, so the file is complete before
    // anyone opens it.
    waitForBuild();
    return true;
}

BuiltCloud::BuiltCloud(const std::string& path) {
    id = loadPointCloudFile(wide(path).c_str());
    // A negative id leaves the object unopened, with no header and no nodes.
    if (id < 0) return;
    header.resize(KTRHeader::HEADER_LENGTH);
    getHeader(id, header.data());
    int count = getNodeCount(id);
    // Each node has 3 tree bytes, and the first of them holds its flags.
    std::vector<char> tree(size_t(count) * 3);
    getTreeStructure(id, tree.data());
    nodes.resize(size_t(count));
    double rootBox[6];
    // The root box is six doubles at header offset 20: the minimum x, y, z, then the maximum.
    std::memcpy(rootBox, header.data() + 20, sizeof rootBox);
    // Boxes as a reader makes them: pre-order, halving the parent's box.
    int next = 0;
    // Flag 1 marks a lower child and 2 an upper child; 4 splits on x, 8 on y, and otherwise z.
    // Node indexes follow pre-order, so a root from 0 to 10 with flags 4|1|2 gives children from 0
    // to 5 and from 5 to 10.
    std::function<void(const double*)> visit = [&](const double* box) {
        // This stops the walk if the flags name more nodes than the count.
        if (next >= count) return;
        ReadNode& node = nodes[size_t(next)];
        int index = next++;
        node.flags = uint8_t(tree[size_t(index) * 3]);
        std::copy(box, box + 6, node.box);
        int axis = (node.flags & 4) ? 0 : (node.flags & 8) ? 1 : 2;
        double middle = (box[axis] + box[axis + 3]) * 0.5;
        double lower[6], upper[6];
        std::copy(box, box + 6, lower);
        std::copy(box, box + 6, upper);
        lower[axis + 3] = middle;
        upper[axis] = middle;
        if (node.flags & 1) visit(lower);
        if (node.flags & 2) visit(upper);
    };
    visit(rootBox);
    for (int i = 0; i < count; ++i) {
        ReadNode& node = nodes[size_t(i)];
        int n = getNodePointCount(id, i);
        node.xyz.resize(size_t(n) * 3);
        node.attributes.resize(size_t(n) * 5);
        // Nodes with no points are not read.
        int got = n > 0 ? getNodePoints(node.xyz.data(), node.attributes.data(), id, i, false) : 0;
        EXPECT_EQ(got, n) << "node " << i;
    }
}

BuiltCloud::~BuiltCloud() {
    if (id >= 0) closePointCloud(id);
}

long long BuiltCloud::headerPointCount() const {
    int64_t v;
    // The point count is an int64 at header offset 12.
    std::memcpy(&v, header.data() + 12, 8);
    return v;
}

int BuiltCloud::version() const {
    int32_t v;
    // The version is an int32 at header offset 4.
    std::memcpy(&v, header.data() + 4, 4);
    return v;
}

long long BuiltCloud::sumOfNodeCounts() const {
    long long total = 0;
    for (const ReadNode& n : nodes) total += (long long)(n.xyz.size() / 3);
    return total;
}

::testing::AssertionResult BuiltCloud::pointsInsideBoxes(double tolerance) const {
    for (size_t i = 0; i < nodes.size(); ++i) {
        const ReadNode& n = nodes[i];
        for (size_t p = 0; p < n.xyz.size() / 3; ++p)
            for (int a = 0; a < 3; ++a) {
                double v = n.xyz[3 * p + size_t(a)];
                if (v < n.box[a] - tolerance || v > n.box[a + 3] + tolerance)
                    return ::testing::AssertionFailure()
                           << "node " << i << " point " << p << " axis " << a << " at " << v << " outside ["
                           << n.box[a] << ", " << n.box[a + 3] << "]";
            }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult BuiltCloud::onePointPerCell(double decodeError) const {
    for (size_t i = 0; i < nodes.size(); ++i) {
        const ReadNode& n = nodes[i];
        // Only inner nodes are checked, since leaves hold their points without a grid.
        if (!n.inner()) continue;
        double sides[3] = {n.box[3] - n.box[0], n.box[4] - n.box[1], n.box[5] - n.box[2]};
        // The cell is the mean side divided by 75; a cube of side 10.02 gives 0.1336, the same as
        // the builder's spacing.
        double spacing = (sides[0] + sides[1] + sides[2]) / 3.0 / 75.0;
        int64_t nx = int64_t(std::ceil(sides[0] / spacing)), ny = int64_t(std::ceil(sides[1] / spacing));
        std::unordered_map<int64_t, std::pair<size_t, bool>> taken;  // cell -> first point, near a face
        for (size_t p = 0; p < n.xyz.size() / 3; ++p) {
            double f[3];
            bool nearBorder = false;
            for (int a = 0; a < 3; ++a) {
                f[a] = (n.xyz[3 * p + size_t(a)] - n.box[a]) / spacing;
                double frac = f[a] - std::floor(f[a]);
                // Decoding moves a point a little: a point that close to a
                // cell's face may be read back in the neighbouring cell.
                if (frac * spacing < decodeError || (1 - frac) * spacing < decodeError) nearBorder = true;
            }
            // Cells are numbered x-fastest, then y, then z.
            int64_t index = (int64_t(f[2]) * ny + int64_t(f[1])) * nx + int64_t(f[0]);
            auto [it, fresh] = taken.emplace(index, std::make_pair(p, nearBorder));
            // A shared cell counts as a failure only when neither point lies near a cell face.
            if (!fresh && !nearBorder && !it->second.second)
                return ::testing::AssertionFailure() << "node " << i << ": points " << it->second.first << " and " << p
                                                     << " share a cell of spacing " << spacing << ": ("
                                                     << n.xyz[3 * it->second.first] << ", " << n.xyz[3 * it->second.first + 1]
                                                     << ", " << n.xyz[3 * it->second.first + 2] << ") and (" << n.xyz[3 * p]
                                                     << ", " << n.xyz[3 * p + 1] << ", " << n.xyz[3 * p + 2] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

size_t BuiltCloud::matchFedPoints(const FedPoints& fed, double tolerance, bool quantised) const {
    struct Stored {
        double p[3];
        const unsigned char* a;
    };
    std::vector<Stored> stored;
    for (const ReadNode& n : nodes)
        for (size_t p = 0; p < n.xyz.size() / 3; ++p)
            stored.push_back({{n.xyz[3 * p], n.xyz[3 * p + 1], n.xyz[3 * p + 2]}, &n.attributes[5 * p]});
    // A bucket at least twice the tolerance puts any match in the same or a neighbouring bucket,
    // and the 1e-3 floor keeps the bucket count down; a tolerance of 0.000163 gives buckets of
    // 0.001.
    const double bucket = std::max(tolerance * 2, 1e-3);
    // Hash collisions only add candidates, and the tolerance check then rejects them.
    auto key = [](int64_t x, int64_t y, int64_t z) { return (x * 73856093) ^ (y * 19349663) ^ (z * 83492791); };
    std::unordered_multimap<int64_t, size_t> grid;
    for (size_t s = 0; s < stored.size(); ++s)
        grid.emplace(key(int64_t(std::floor(stored[s].p[0] / bucket)), int64_t(std::floor(stored[s].p[1] / bucket)),
                         int64_t(std::floor(stored[s].p[2] / bucket))),
                     s);
    auto sameAttributes = [quantised](const unsigned char* a, const char* b) {
        const unsigned char* f = reinterpret_cast<const unsigned char*>(b);
        // Version 18 keeps bytes 0, 1 and 3 to multiples of 8, byte 2 to multiples of 16, and the
        // low 4 bits of byte 4; for example, a fed 45 is stored as 40.
        if (!quantised) return std::memcmp(a, f, 5) == 0;
        return a[0] == (f[0] >> 3 << 3) && a[1] == (f[1] >> 3 << 3) && a[2] == (f[2] >> 4 << 4) &&
               a[3] == (f[3] >> 3 << 3) && a[4] == (f[4] & 15);
    };
    size_t matched = 0;
    for (size_t i = 0; i < fed.size(); ++i) {
        const double* q = &fed.xyz[3 * i];
        int64_t b[3] = {int64_t(std::floor(q[0] / bucket)), int64_t(std::floor(q[1] / bucket)),
                        int64_t(std::floor(q[2] / bucket))};
        bool found = false;
        // All 27 neighbouring buckets are searched, stopping at the first match.
        for (int dx = -1; dx <= 1 && !found; ++dx)
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dz = -1; dz <= 1 && !found; ++dz) {
                    auto range = grid.equal_range(key(b[0] + dx, b[1] + dy, b[2] + dz));
                    for (auto it = range.first; it != range.second; ++it) {
                        const Stored& s = stored[it->second];
                        if (!sameAttributes(s.a, &fed.attributes[5 * i])) continue;
                        if (std::fabs(s.p[0] - q[0]) <= tolerance && std::fabs(s.p[1] - q[1]) <= tolerance &&
                            std::fabs(s.p[2] - q[2]) <= tolerance) {
                            grid.erase(it);  // each stored point answers one fed point
                            found = true;
                            break;
                        }
                    }
                }
        // Fed points that were filtered out or refused find no match and are not counted.
        if (found) ++matched;
    }
    return matched;
}
