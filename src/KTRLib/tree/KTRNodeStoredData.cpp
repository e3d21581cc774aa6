// A point node's stored point bytes moved between the file and memory, for
// selection (painting), editing and undo.
//
// Threads: callers hold the node's mutex while they rewrite its bytes (a
// load job may read them at any time under that mutex). Each node writes
// only its own byte range, so jobs of one call on different nodes never
// write the same bytes.

#include <algorithm>

#include "core/PointCloudFile.h"
#include "tree/KTRNode.h"

bool KTRNode::loadPointData(std::vector<unsigned char>& data) { return readStoredPointData(data); }

void KTRNode::savePointData(std::vector<unsigned char>& data) {
    if (!file || file->isNetwork() || data.empty()) return;
    // The node owns the bytes of every record it was built with (a version
    // 17 deletion keeps the deleted records behind the live ones), and no
    // more: a longer buffer must never spill into the next node's data.
    const uint64_t extent = version == 18 ? uint64_t(dataLength) : uint64_t(originalPointCount) * bytesPerPoint;
    const uint64_t size = std::min<uint64_t>(data.size(), std::max<uint64_t>(extent, getDiskSize()));
    if (size == 0) return;
    file->saveData(reinterpret_cast<const char*>(data.data()), dataOffset, static_cast<int>(size));
}

