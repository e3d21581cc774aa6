#include "tree/HistoryItem.h"

#include "core/BackupFile.h"
#include "format/KTRNodeParser.h"
#include "tree/KTRNode.h"

HistoryItem::HistoryItem(KTRInterface* node, int type, BackupFile* stream)
    : node(node), pointCount(node->getPointCount()) {
    if (auto* pointNode = dynamic_cast<KTRNode*>(node)) nodeId = pointNode->loadId;
    if (type == 0) {
        selectionBits = node->getSelectionBits();
    } else if (type == 1) {
        auto* pointNode = dynamic_cast<KTRNode*>(node);
        if (pointNode == nullptr) return;
        // A version-17 deletion moves records: the points are named by id,
        // so that an undo after other deletions finds the same ones.
        if (node->getVersion() != 18) {
            deletedBits = pointNode->deletedPointIds();
            return;
        }
        std::vector<unsigned char> data;
        if (!node->loadPointData(data)) return;
        KTRNodeParser codec(data.data(), data.size(), node->getFilter(), node->getBytesPerVertex(), 18);
        const int records = node->getOriginalPointCount();
        std::vector<bool> bits(size_t(records), false);
        for (int i = 0; i < records; ++i) {
            codec.seek(i, false);
            bits[size_t(i)] = codec.isPointSet();
        }
        // A stream that ends early leaves no bits: undoing from them would
        // mark records that were never read.
        if (codec.good()) deletedBits = std::move(bits);
    } else if (type == 2) {
        std::vector<unsigned char> data;
        // Bytes that could not be read are no backup: no block, position -1.
        if (stream == nullptr || !node->loadPointData(data)) return;
        // Which points the block's records are, once a deletion moved them:
        // in the file with the block, not in memory.
        std::vector<uint16_t> ids;
        if (auto* pointNode = dynamic_cast<KTRNode*>(node); pointNode && node->getVersion() != 18)
            ids = pointNode->livePointIds();
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        filePosition = stream->append(data.data(), data.size());
        if (filePosition >= 0 && !ids.empty()) {
            idsPosition = stream->append(reinterpret_cast<const unsigned char*>(ids.data()), ids.size() * 2);
            // A block without its ids cannot be put back: no block.
            if (idsPosition < 0)
                filePosition = -1;
            else
                idCount = uint32_t(ids.size());
        }
        if (filePosition >= 0) blockSize = uint32_t(data.size());
    }
}
