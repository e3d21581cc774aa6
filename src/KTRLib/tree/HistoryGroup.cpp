#include "tree/HistoryGroup.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "core/BackupFile.h"
#include "core/EnginePools.h"
#include "core/FreeSpace.h"
#include "core/Utf8.h"
#include "tree/KTRNode.h"

namespace {
// More than this must be left on the backup folder's volume: 1 GiB.
constexpr long long RESERVE = 1073741824LL;
}  // namespace

HistoryGroup::HistoryGroup(int type) : type(type) {}

HistoryGroup::~HistoryGroup() { dropItems(); }

HistoryGroup::HistoryGroup(HistoryGroup&& other) noexcept
    : items(std::move(other.items)),
      type(other.type),
      folder(std::move(other.folder)),
      fileName(std::move(other.fileName)),
      stream(std::move(other.stream)),
      fileFailed(other.fileFailed) {
    other.items.clear();
    other.fileName.clear();
    other.fileFailed = false;
}

HistoryGroup& HistoryGroup::operator=(HistoryGroup&& other) noexcept {
    if (this == &other) return *this;
    dropItems();
    items = std::move(other.items);
    type = other.type;
    folder = std::move(other.folder);
    fileName = std::move(other.fileName);
    stream = std::move(other.stream);
    fileFailed = other.fileFailed;
    other.items.clear();
    other.fileName.clear();
    other.fileFailed = false;
    return *this;
}

void HistoryGroup::setPath(const std::wstring& path) { folder = path; }

void HistoryGroup::setType(int value) {
    type = value;
    if (type == 2) makeBackupFile();
}

bool HistoryGroup::makeBackupFile() {
    if (stream) return true;
    const std::string narrow = toUtf8(folder);
    stream = BackupFile::create(narrow, fileCounter);
    const long long free = stream ? FreeSpace::query(narrow) : -1;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A volume that cannot be asked gives no budget: nothing is recorded,
    // rather than blocks written to a disk that may not hold them.
    dwFreeBytes = free < 0 ? 0 : free;
    if (!stream) {
        fileFailed = true;
        return false;
    }
    fileName = stream->path();
    return true;
}

void HistoryGroup::closeBackupFile() {
    if (!stream) return;
    stream->close();
    if (stream->failed()) fileFailed = true;
    stream.reset();
}

void HistoryGroup::addHistoryItem(HistoryItem item) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (type == 2) dwFreeBytes -= int(item.getBlockSize());
    items.push_back(std::move(item));
}

bool HistoryGroup::hasSpace() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return stream != nullptr && !stream->failed() && dwFreeBytes > RESERVE;
}

bool HistoryGroup::backupFailed() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return type == 2 && (fileFailed || (stream && stream->failed()));
}

void HistoryGroup::dropItems() {
    items.clear();
    stream.reset();
    if (!fileName.empty()) ::unlink(fileName.c_str());
    fileName.clear();
    fileFailed = false;
}

void HistoryGroup::keepItemsOf(const std::vector<uint64_t>& sortedNodeIds) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const HistoryItem& item) {
                                   return !std::binary_search(sortedNodeIds.begin(), sortedNodeIds.end(),
                                                              item.getNodeId());
                               }),
                items.end());
}

HistoryGroup HistoryGroup::process() {
    HistoryGroup inverse(type);
    std::unique_ptr<BackupFile> reader;
    if (type == 2) {
        inverse.setPath(folder);
        reader = BackupFile::openForReading(fileName);
        inverse.makeBackupFile();
    }
    // Each item's node is recorded as it is now (the inverse), then given
    // back its recorded state. Items name distinct nodes, so stored-byte
    // steps apply them as processing-pool jobs, one per node: the undo job
    // holds processing_mutex, so no edit shares the pool meanwhile.
    std::vector<std::unique_ptr<HistoryItem>> recorded(items.size());
    auto applyOne = [&](size_t i) {
        const HistoryItem& item = items[i];
        // Only point nodes record themselves.
        auto* node = dynamic_cast<KTRNode*>(item.getNode());
        if (node == nullptr) return;
        recorded[i].reset(new HistoryItem(node, type, inverse.getFileStream()));
        if (type == 0) {
            node->restoreSelection(item.getSelectedPoints());
        } else if (type == 1) {
            node->restoreDeletion(item.getPointCount(), item.getBitBuffer());
        } else if (type == 2) {
            // A block that is not there in full leaves the node as it is.
            if (!reader || item.getFilePointer() < 0) return;
            std::vector<unsigned char> block(item.getBlockSize());
            if (!reader->read(item.getFilePointer(), block.data(), block.size())) return;
            node->restoreStoredPoints(block, item.getPointCount());
        }
    };
    if (type == 0) {
        for (size_t i = 0; i < items.size(); ++i) applyOne(i);
    } else {
        ThreadPool& pool = PointNodes::processingPool;
        for (size_t i = 0; i < items.size(); ++i) pool.AddJob([&applyOne, i] { applyOne(i); });
        pool.WaitAll();
    }
    for (auto& item : recorded)
        if (item) inverse.addHistoryItem(std::move(*item));
    if (type == 2) {
        reader.reset();
        inverse.closeBackupFile();
    }
    // Applied: this group's file goes with its items.
    dropItems();
    return inverse;
}
