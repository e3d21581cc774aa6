// Opens arbitrary bytes as a KTR file through the C interface, walks the
// tree, decodes every node and closes it; then runs the point codec directly
// over the same bytes, forwards, backwards and rewriting records, which the C
// interface alone does not reach. Any crash, overread or hang is a finding.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "format/KTRNodeParser.h"

namespace {

std::string folder;
std::wstring widePath;

void walkCloud(const uint8_t* data, size_t size) {
    int fd = ::open((folder + "/input.ktr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) abort();
    if (size > 0 && ::write(fd, data, size) != ssize_t(size)) abort();
    ::close(fd);

    int id = loadPointCloudFile(widePath.c_str());
    if (id < 0) return;
    char header[124];
    getHeader(id, header);
    int nodes = getNodeCount(id);
    // A voxel model's tree structure is its whole image (getReserved bytes).
    const long long reserved = getVersion(id) == 90 ? getReserved(id) : 0;
    std::vector<char> tree(std::max(size_t(nodes) * 3, size_t(reserved)));
    getTreeStructure(id, tree.data());
    for (int node = -1; node <= nodes; ++node) {
        int count = getNodePointCount(id, node);
        std::vector<double> xyz(size_t(count) * 3 + 3);
        std::vector<unsigned char> attributes(size_t(count) * 5 + 5);
        if (getNodePoints(xyz.data(), attributes.data(), id, node, node & 1) > count) abort();
    }
    double box[6];
    getBoundingBox(id, box);
    // A second opening of the same file is read-only.
    int again = loadPointCloudFile(widePath.c_str());
    closePointCloud(id);
    if (again >= 0) closePointCloud(again);
}

void walkCodec(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const int version = data[0] & 1 ? 18 : 17;
    const int bytesPerPoint = 11 + 3 * (data[1] % 3);
    // An exact-size copy: the sanitizer sees any read or write past it.
    std::vector<unsigned char> block(data + 2, data + size);
    KTRNodeParser parser(block.data(), block.size(), 0.01, bytesPerPoint, version);
    const int count = int(block.size() / 4) + 2;
    parser.decode(count, true, [](int, double, double, double, const unsigned char*) {});
    const unsigned char paint[5] = {1, 2, 3, 4, 5};
    for (int i = 0; i < count; i += 3) {
        parser.getPoint(i, i & 2);
        parser.setPoint(parser.isPointSet());
        if (i % 5 == 0) parser.paintPoint(paint, i);
    }
    parser.getPoint(count / 2, false);
    parser.getPoint(1, true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The engine reports each opening on standard output; the fuzzer's own
    // report goes to standard error.
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ktrfuzz.XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    folder = pattern;
    std::string path = folder + "/input.ktr";
    widePath.assign(path.begin(), path.end());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    walkCloud(data, size);
    walkCodec(data, size);
    return 0;
}
