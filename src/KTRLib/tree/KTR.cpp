#include "tree/KTR.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/PointCloudFile.h"
#include "core/ThreadPool.h"
#include "format/KTRHeader.h"
#include "tree/CountsShown.h"
#include "tree/GPUBatch.h"
#include "tree/KTRNode.h"
#include "tree/KXMNode.h"
#include "tree/KXMStructureCheck.h"
#include "tree/NodeTableCheck.h"

KTR::KTR(std::shared_ptr<PointCloudFile> source) : header(new KTRHeader()), file(std::move(source)) {
    file->readHeader(header.get());
    std::printf("Node Count: %d\nPoint Count: %lld\nVersion: %d\n", header->getNodeCount(),
                static_cast<long long>(header->getPointCount()), header->getVersion());
    std::fflush(stdout);
    if (!header->isValid()) {
        error = "the header is not valid";
        return;
    }
    // A file's size, where the source knows it, bounds where its nodes may
    // point; other sources check each read's range themselves.
    const uint64_t fileSize = file->getSourceSize();
    if (header->getVersion() == KTRHeader::VERSION_VOXEL_MODEL) {
        loadVoxelModel(fileSize);
        return;
    }
    error = NodeTableCheck::check(reinterpret_cast<const unsigned char*>(file->getTreeStructure()),
                                  header->getVersion(), file->isNetwork(), header->getNodeCount(), fileSize);
    if (!error.empty()) return;

    header->getBounds(boundingBox);
    long long counter = 0;
    rootNode.reset(new KTRNode(file, boundingBox, &counter, header.get()));
    nodeList.reserve(static_cast<size_t>(header->getNodeCount()));
    rootNode->populateNodeTreeList(&nodeList);
    countsShown.reset(new CountsShown(nodeList.size()));
    loadedFlag = true;
}

void KTR::loadVoxelModel(uint64_t fileSize) {
    error = KXMStructureCheck::check(reinterpret_cast<const unsigned char*>(file->getTreeStructure()), *header,
                                     fileSize);
    if (!error.empty()) return;
    header->getBounds(boundingBox);
    long long counter = 0;
    unsigned long long start = KTRHeader::HEADER_LENGTH;
    rootNode.reset(new KXMNode(file, boundingBox, &counter, &start, header.get()));
    rootNode->populateNodeTreeList(&nodeList);
    loadedFlag = true;
}

KTR::~KTR() {
    std::printf("Destroying KTR\n");
    std::fflush(stdout);
    // No load job may outlive the nodes it would fill: closing a cloud has
    // normally drained its group already, this catches any job a camera job
    // queued since. Never called on a disk-pool thread (jobs hold nodes, not
    // the KTR), so the wait cannot be a job waiting for itself.
    if (rootNode && file) {
        ThreadPool* pool = rootNode->getDiskThreadPool();
        const uint64_t group = KTRNode::loadGroup(file.get());
        pool->ClearGroup(group);
        pool->WaitGroup(group);
    }
    nodeList.clear();
    file.reset();
    header.reset();
    rootNode.reset();
}

KTRInterface* KTR::getNode(long long index) const {
    if (index < 0 || index >= static_cast<long long>(nodeList.size())) return nullptr;
    return nodeList[static_cast<size_t>(index)];
}

int KTR::getPoints(double* xyz, char* attributes, int nodeIndex) {
    auto* node = dynamic_cast<KTRNode*>(getNode(nodeIndex));
    if (node == nullptr) return 0;
    std::vector<unsigned char> vertices;
    int count;
    {
        // Edits rewrite a node's stored bytes and counts under this mutex.
        std::lock_guard<std::mutex> lock(node->nodeMutex);
        // Another opening's edit may have changed the node since: its
        // record and data are read together, with that opening's writes
        // held off.
        const std::shared_ptr<void> content = node->holdCurrentRecord();
        count = node->getPointCount();
        // A node grown past the count the host sized its buffers from is
        // not written until the host has read its count again.
        if (count == 0 || !fitsCountShown(*node, nodeIndex, count)) return 0;
        vertices.assign(size_t(count) * GPUBatch::POINT_VERTEX_SIZE, 0);
        if (!node->decodePointVertices(vertices.data())) return 0;
    }
    const double* box = node->getBoundingBox();
    for (int i = 0; i < count; ++i) {
        const unsigned char* vertex = vertices.data() + size_t(i) * GPUBatch::POINT_VERTEX_SIZE;
        float position[3];
        std::memcpy(position, vertex, sizeof position);
        for (int axis = 0; axis < 3; ++axis) xyz[3 * i + axis] = double(position[axis]) + box[axis];
        std::memcpy(attributes + 5 * i, vertex + 12, 5);
    }
    return count;
}

int KTR::getSelections(char* out, int nodeIndex) {
    KTRInterface* node = getNode(nodeIndex);
    if (node == nullptr) return 0;
    // Selection bits change only under a point node's mutex.
    if (auto* pointNode = dynamic_cast<KTRNode*>(node)) {
        std::lock_guard<std::mutex> lock(pointNode->nodeMutex);
        // One byte per point, up to the count: the host sized out from the
        // count it was shown, which the node may have outgrown since.
        if (!fitsCountShown(*pointNode, nodeIndex, pointNode->getPointCount())) return 0;
        return pointNode->getSelections(out);
    }
    return node->getSelections(out);
}

void KTR::noteCountShown(long long index, int count) {
    auto* node = dynamic_cast<KTRNode*>(getNode(index));
    if (node == nullptr) return;
    node->noteCountShown(count);
    countsShown->note(size_t(index), count);
}

void KTR::noteTreeShown(const char* structure) {
    // The nodes noted the counts they wrote as shown to any thread.
    if (countsShown) countsShown->noteTree(structure);
}

bool KTR::fitsCountShown(KTRNode& node, long long index, int count) const {
    const int own = countsShown ? countsShown->lastRead(size_t(index)) : -1;
    if (own >= 0) return count <= own;
    return node.fitsCountShown(count);
}

long long KTR::fromByteArrayLittleEndian(const unsigned char* bytes, int n) {
    if (n < 1) return 0;
    if (n > 4) n = 4;
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = (value << 8) | bytes[i];
    return n == 4 ? static_cast<long long>(static_cast<int32_t>(value)) : static_cast<long long>(value);
}
