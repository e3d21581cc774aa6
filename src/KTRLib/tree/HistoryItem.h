#pragma once
// One node's recorded state inside an undo step: its selection bits (type
// 0), its point count and which of its points were deleted (type 1), or the
// position of its stored bytes in the step's backup file (type 2). Every
// item keeps the point count it was recorded with.
//
// Threads: built by a processing-pool job (a snapshot) or by the undo job;
// appending a block to the backup file and taking its position happen
// together under m_mutex, so each block is contiguous and its position is
// its own. Immutable afterwards.

#include <cstdint>
#include <mutex>
#include <vector>

class BackupFile;
class KTRInterface;

class HistoryItem {
public:
    // Records node as it is now, for a step of this type; stream takes the
    // type-2 block (none written without one).
    HistoryItem(KTRInterface* node, int type, BackupFile* stream);

    KTRInterface* getNode() const { return node; }
    // The node's process-wide id (KTRNode::loadId), never reused: tells a
    // node of a closed cloud from a new node at the same address.
    uint64_t getNodeId() const { return nodeId; }
    int getPointCount() const { return pointCount; }
    std::vector<bool> getSelectedPoints() const { return selectionBits; }
    // Type 1: one bit per point, set for a deleted point: by record for
    // version 18, by point id for version 17 (KTRNode::deletedPointIds).
    std::vector<bool> getBitBuffer() const { return deletedBits; }
    // Type 2, version 17: the point ids of the block's records, in order,
    // written to the backup file right after the block, 2 bytes each; none
    // (count 0, position -1) while the node's records had not moved, when
    // they are 0 to count - 1.
    long long getIdsPointer() const { return idsPosition; }
    uint32_t getIdCount() const { return idCount; }
    // The bytes the item took in the backup file.
    long long getBackupBytes() const { return static_cast<long long>(blockSize) + 2LL * idCount; }
    // Start of the block in the backup file; -1 when there is none (another
    // type, a node whose bytes could not be read, a failed file).
    long long getFilePointer() const { return filePosition; }
    // Length of the block: the node's disk size when it was recorded.
    uint32_t getBlockSize() const { return blockSize; }

    static std::recursive_mutex m_mutex;

private:
    KTRInterface* node;
    uint64_t nodeId = 0;
    std::vector<bool> selectionBits;
    std::vector<bool> deletedBits;
    int pointCount;
    long long filePosition = -1;
    uint32_t blockSize = 0;
    long long idsPosition = -1;
    uint32_t idCount = 0;
};
