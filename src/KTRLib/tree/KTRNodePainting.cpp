// Painting a point node's stored points with the point editor.
//
// Threads: a processing-pool job per node (the fan-out of selection); the
// node's raw point data is that job's alone, and is read, painted and
// written back with nodeMutex held.

#include <mutex>

#include "core/PointCloudFile.h"
#include "format/KTRNodeParser.h"
#include "settings/PointEditor.h"
#include "tree/KTRNode.h"
#include "tree/KTRNodeFanOut.h"

void KTRNode::paintPoint(int index, PointEditor& editor, KTRNodeParser& codec) {
    if (!file || file->isNetwork()) return;
    unsigned char attributes[5];
    if (!codec.readAttributes(index, true, attributes)) return;
    editor.process(attributes);
    codec.paintPoint(attributes, index);
}

void KTRNode::paintAllPoints(PointEditor& editor) {
    if (!historySnapshot()) return;
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        if (file && !file->isNetwork() && loadPointData(rawPointData)) {
            KTRNodeParser codec(rawPointData.data(), rawPointData.size(), filter, bytesPerPoint, version);
            const int count = pointCount;
            for (int i = 0; i < count && codec.good(); ++i) paintPoint(i, editor, codec);
            saveRawPointData();
        }
        std::vector<unsigned char>().swap(rawPointData);
    }
    resetSelectionColours();
    queueChildren([&editor](KTRInterface& child) { child.paintAllPoints(editor); });
}
