/*
 * Edits one node's stored point bytes in place, the way the engine's edits do. Each edit first
 * asks the node for a history snapshot; a refusal returns false with the node untouched. It then
 * loads the point data under the node's mutex, rewrites it, saves it back, and unloads the node
 * only after the lock is released. paint rewrites the colour bytes of every live point through a
 * KTRNodeParser. erase either marks records deleted through the parser (version 18) or reorders
 * raw records so the kept ones come first. settle blocks until the history pool's jobs are done.
 */
#include "support/NodeEdits.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/EnginePools.h"
#include "format/KTRNodeParser.h"
#include "tree/KTRNode.h"

bool NodeEdits::paint(KTRNode& node, unsigned char r, unsigned char g, unsigned char b) {
    if (!node.historySnapshot()) return false;
    {
        std::lock_guard<std::mutex> lock(node.nodeMutex);
        std::vector<unsigned char> data;
        // Once the snapshot is taken, data that cannot be loaded still gives true, and nothing is
        // changed.
        if (!node.loadPointData(data)) return true;
        KTRNodeParser codec(data.data(), data.size(), node.getFilter(), node.getBytesPerVertex(), node.getVersion());
        for (int i = 0; i < node.getPointCount(); ++i) {
            const KTRPoint p = codec.getPoint(i, true);
            unsigned char attributes[5];
            // Copying all five bytes first keeps intensity and class, since only R, G and B are
            // overwritten.
            std::memcpy(attributes, p.attributes, 5);
            attributes[0] = r;
            attributes[1] = g;
            attributes[2] = b;
            codec.paintPoint(attributes, i);
        }
        node.savePointData(data);
    }
    node.unload(false);
    return true;
}

bool NodeEdits::erase(KTRNode& node, const std::vector<int>& positions) {
    if (!node.historySnapshot()) return false;
    {
        std::lock_guard<std::mutex> lock(node.nodeMutex);
        std::vector<unsigned char> data;
        if (!node.loadPointData(data)) return true;
        const int count = node.getPointCount();
        if (node.getVersion() == 18) {
            KTRNodeParser codec(data.data(), data.size(), node.getFilter(), node.getBytesPerVertex(), 18);
            // Live positions from before the deletion, walked forward once.
            for (int i = 0, k = 0; i < count && k < int(positions.size()); ++i) {
                // Reading record i moves the codec onto it, so the following setPoint marks that
                // record.
                codec.getPoint(i, true);
                // k only moves forward, so positions must be ascending. For example, with {1, 4},
                // record 1 is marked, then record 4, and the loop ends with k = 2.
                if (i == positions[size_t(k)]) {
                    codec.setPoint(true);
                    ++k;
                }
            }
        } else {
            const size_t size = node.getBytesPerVertex();
            std::vector<unsigned char> kept, gone;
            for (int i = 0; i < count; ++i) {
                // binary_search needs positions sorted. With 4 records and positions {1}, the
                // bytes become records 0, 2, 3, then 1.
                auto& to = std::binary_search(positions.begin(), positions.end(), i) ? gone : kept;
                to.insert(to.end(), data.begin() + std::ptrdiff_t(i * size), data.begin() + std::ptrdiff_t((i + 1) * size));
            }
            kept.insert(kept.end(), gone.begin(), gone.end());
            // Only the first count records' bytes are rewritten; any bytes past them in data stay
            // as they were.
            std::copy(kept.begin(), kept.end(), data.begin());
        }
        node.savePointData(data);
        // The new count is only right when positions are distinct and each is below count.
        node.setPointCount(uint16_t(count - int(positions.size())));
        // The node structure is written after the count changes, so it carries the reduced count.
        node.writeNodeStructure();
    }
    node.unload(false);
    return true;
}

// Waits on every job queued on History::pool, not just the ones from the last edit.
void NodeEdits::settle() { History::pool.WaitAll(); }
