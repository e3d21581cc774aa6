/*
 * Builds KTR fixture pieces that can be stored sparsely. One adds a node of default points, and
 * the other writes part of a file and extends it to full size by truncation.
 */
#include "SparseKtr.h"

#include <fcntl.h>
#include <unistd.h>

int SparseKtr::addZeroNode(KtrFixtureWriter& w, uint8_t flags, int points) {
    const int index = w.addNode(flags, std::vector<KtrFixtureWriter::Point>(size_t(points)), 17, 10000);
    // For version 18, the node's raw data becomes four zero bytes per point, with its counts and
    // data length set to match.
    if (w.header().version == 18) {
        KtrFixtureWriter::Node& node = w.node(index);
        node.rawData = std::vector<uint8_t>(size_t(points) * 4, 0);
        node.pointCount = node.originalPointCount = uint16_t(points);
        node.dataLength = uint32_t(points * 4);
    }
    return index;
}

bool SparseKtr::writeWithHole(const std::string& path, const std::vector<uint8_t>& whole, size_t written) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // ftruncate extends the file past the written bytes, which leaves the rest as a hole; both the
    // write and the truncation must succeed.
    const bool ok = ::write(fd, whole.data(), written) == ssize_t(written) && ::ftruncate(fd, off_t(whole.size())) == 0;
    ::close(fd);
    return ok;
}
