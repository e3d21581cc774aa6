// Gathering a point tree into voxel cells for the voxel export.
//
// Threads: the root's call runs on the exporting host thread, which works
// through the root itself and waits for the node jobs it fans out on the
// point nodes' processing pool. A node's stored bytes and point count are
// read under its nodeMutex (edits rewrite both under it, and a load job may
// hold it); decoding works on the copy with no lock held.

#include <cstring>
#include <mutex>
#include <vector>

#include "core/PointCloudFile.h"
#include "format/KTRNodeParser.h"
#include "tree/KTRNode.h"
#include "tree/VoxelGathering.h"

void KTRNode::getVoxelData(VoxelMap* voxels, double voxelSize, double scale, long long nx, long long ny,
                           long long nz, double originX, double originY, double originZ,
                           std::atomic<int>* progress) {
    if (voxels == nullptr || progress == nullptr || nx < 1 || ny < 1 || nz < 1) return;
    const VoxelGathering::Grid grid{voxelSize, scale, {nx, ny, nz}, {originX, originY, originZ}};
    VoxelGathering gathering(grid, *getProcessingThreadPool(), progress);
    gatherVoxels(gathering);
    gathering.finish(voxels);
}

void KTRNode::gatherVoxels(VoxelGathering& gathering) {
    // A point node's children are point nodes.
    for (auto& child : children) {
        KTRNode* node = static_cast<KTRNode*>(child.get());
        gathering.queue([node, &gathering] { node->gatherVoxels(gathering); });
    }
    std::vector<unsigned char> stored;
    int count;
    bool read;
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        const std::shared_ptr<void> content = holdCurrentRecord();
        count = getPointCount();
        read = count > 0 && readStoredPointData(stored);
    }
    if (read) {
        std::vector<VoxelGathering::Entry> entries;
        entries.reserve(size_t(count));
        const double* minimum = boundingBox;
        if (file->isNetwork()) {
            // Streamed records: float offsets, then R, G, B, intensity.
            if (stored.size() < size_t(count) * 17) count = int(stored.size() / 17);
            for (int i = 0; i < count; ++i) {
                const unsigned char* record = stored.data() + size_t(i) * 17;
                float position[3];
                std::memcpy(position, record, sizeof position);
                VoxelGathering::Entry entry{gathering.cellKey(minimum, position[0], position[1], position[2]), {}};
                std::memcpy(entry.colour, record + 12, 4);
                entries.push_back(entry);
            }
        } else {
            KTRNodeParser parser(stored.data(), stored.size(), filter, bytesPerPoint, version);
            parser.decode(count, true, [&](int, double x, double y, double z, const unsigned char* attributes) {
                VoxelGathering::Entry entry{gathering.cellKey(minimum, x, y, z), {}};
                std::memcpy(entry.colour, attributes, 4);
                entries.push_back(entry);
            });
        }
        gathering.addPoints(entries);
    }
    gathering.nodeDone();
}
