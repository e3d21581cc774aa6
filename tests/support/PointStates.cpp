/*
 * Decodes every record of every node of a cloud from a copy of the file's bytes. It uses the
 * engine's node metadata for the data's location, size, format and box, and the node's selection
 * bits for the live records. Each record becomes a StoredPoint keyed by node and decoded position,
 * carrying its attributes, deleted flag and selection.
 */
#include "support/PointStates.h"

#include "format/KTRNodeParser.h"
#include "support/LoadFixtures.h"
#include "tree/KTRNode.h"

std::vector<StoredPoint> readStoredPoints(int cloudId, const std::vector<uint8_t>& fileBytes) {
    std::vector<StoredPoint> all;
    for (int n = 0, count = LoadFixtures::nodeCount(cloudId); n < count; ++n) {
        KTRNode* node = LoadFixtures::node(cloudId, n);
        const int version = node->getVersion();
        const int records = node->getOriginalPointCount();
        const int live = node->getPointCount();
        // Version 17 keeps its deleted records behind the live ones.
        const size_t size = version == 18 ? node->getDiskSize() : size_t(records) * node->getBytesPerVertex();
        const size_t at = size_t(node->getPointDataByteLocation());
        // A node whose data would run past the given bytes is skipped without any record.
        if (at + size > fileBytes.size()) continue;
        std::vector<unsigned char> data(fileBytes.begin() + long(at), fileBytes.begin() + long(at + size));
        KTRNodeParser codec(data.data(), data.size(), node->getFilter(), node->getBytesPerVertex(), version);
        const std::vector<bool> bits = node->getSelectionBits();
        const double* box = node->getBoundingBox();
        int liveIndex = 0;
        for (int i = 0; i < records; ++i) {
            const KTRPoint p = codec.getPoint(i, false);
            StoredPoint s;
            // The position a selection tests: the vertex's float plus the box minimum.
            s.key = {n, double(float(p.x)) + box[0], double(float(p.y)) + box[1], double(float(p.z)) + box[2]};
            for (int a = 0; a < 5; ++a) s.state.attributes[size_t(a)] = p.attributes[a];
            // Version 18 marks deletion per record, read after getPoint. In version 17, every
            // record at or past the live count is deleted.
            s.state.deleted = version == 18 ? codec.isPointSet() : i >= live;
            if (!s.state.deleted) {
                // Selection bits count live records only. With records live, deleted, live, the
                // second live record reads bit 1, and a missing bit means unselected.
                s.state.selected = size_t(liveIndex) < bits.size() && bits[size_t(liveIndex)];
                ++liveIndex;
            }
            all.push_back(s);
        }
    }
    return all;
}
