#include "tree/HistoryGroup.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/BackupFile.h"
#include "core/EnginePools.h"
#include "core/ForkedChild.h"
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
      fileFailed(other.fileFailed),
      fileFailure(std::move(other.fileFailure)),
      unrecorded(other.unrecorded) {
    other.items.clear();
    other.fileName.clear();
    other.fileFailed = false;
    other.fileFailure.clear();
    other.unrecorded = false;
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
    fileFailure = std::move(other.fileFailure);
    unrecorded = other.unrecorded;
    other.items.clear();
    other.fileName.clear();
    other.fileFailed = false;
    other.fileFailure.clear();
    other.unrecorded = false;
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
    const std::string createFailure = stream ? std::string() : std::string(std::strerror(errno));
    const long long free = stream ? FreeSpace::query(narrow) : -1;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A volume that cannot be asked gives no budget: nothing is recorded,
    // rather than blocks written to a disk that may not hold them.
    dwFreeBytes = free < 0 ? 0 : free;
    if (!stream) {
        fileFailed = true;
        fileFailure = createFailure;
        return false;
    }
    fileName = stream->path();
    return true;
}

void HistoryGroup::closeBackupFile() {
    if (!stream) return;
    stream->close();
    if (stream->failed()) {
        fileFailed = true;
        fileFailure = stream->failure();
    }
    stream.reset();
}

void HistoryGroup::addHistoryItem(HistoryItem item, long long claimed) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The bytes this item's block really took in the file.
    if (type == 2) dwFreeBytes -= item.getBackupBytes() - claimed;
    items.push_back(std::move(item));
}

void HistoryGroup::markUnrecorded() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    unrecorded = true;
}

bool HistoryGroup::hasSpace() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return stream != nullptr && !stream->failed() && dwFreeBytes > RESERVE;
}

bool HistoryGroup::claimSpace(long long bytes) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!hasSpace()) return false;
    dwFreeBytes -= bytes;
    return true;
}

bool HistoryGroup::backupFailed() const { return !backupFailure().empty(); }

std::string HistoryGroup::backupFailure() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (type != 2) return std::string();
    if (fileFailed || (stream && stream->failed())) {
        const std::string reason = stream ? stream->failure() : fileFailure;
        return "its backup file could not be made or written in full" + (reason.empty() ? "" : " (" + reason + ")");
    }
    if (unrecorded) return "a node was changed without its backup (too little disk space left)";
    for (const HistoryItem& item : items)
        if (item.getFilePointer() < 0) return "a node's points could not be read for its backup";
    return std::string();
}

void HistoryGroup::dropItems() {
    items.clear();
    stream.reset();
    // A forked child's copy of a group names its parent's backup file.
    if (!fileName.empty() && !ForkedChild::now()) ::unlink(fileName.c_str());
    fileName.clear();
    fileFailed = false;
    fileFailure.clear();
    unrecorded = false;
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

size_t HistoryGroup::itemCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return items.size();
}

std::vector<uint64_t> HistoryGroup::dropItemsFrom(size_t first, const std::vector<uint64_t>& sortedNodeIds) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<uint64_t> dropped;
    if (first >= items.size()) return dropped;
    const auto from = items.begin() + std::ptrdiff_t(first);
    items.erase(std::remove_if(from, items.end(),
                               [&](const HistoryItem& item) {
                                   if (!std::binary_search(sortedNodeIds.begin(), sortedNodeIds.end(),
                                                           item.getNodeId()))
                                       return false;
                                   dropped.push_back(item.getNodeId());
                                   return true;
                               }),
                items.end());
    return dropped;
}

bool HistoryGroup::isUnrecorded() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return unrecorded;
}

void HistoryGroup::forgetUnrecorded() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    unrecorded = false;
}

std::unique_ptr<BackupFile> HistoryGroup::openWholeBackup(std::string& why) const {
    std::unique_ptr<BackupFile> reader = BackupFile::openForReading(fileName);
    if (!reader) {
        why = "its backup file " + fileName + " cannot be opened (" + std::strerror(errno) + ")";
        return nullptr;
    }
    const long long length = reader->size();
    for (const HistoryItem& item : items) {
        // A block's point ids, when it has them, come right after it.
        const long long end = item.getIdCount() > 0
                                  ? item.getIdsPointer() + 2LL * item.getIdCount()
                                  : item.getFilePointer() + static_cast<long long>(item.getBlockSize());
        if (item.getFilePointer() < 0) {
            why = "a node's block was never written to its backup file " + fileName;
            return nullptr;
        }
        if (length < end) {
            why = "its backup file " + fileName + " holds " + std::to_string(std::max(0LL, length)) +
                  " bytes where its blocks need " + std::to_string(end);
            return nullptr;
        }
    }
    return reader;
}

bool HistoryGroup::recordInverse(HistoryGroup& inverse) {
    // Items name distinct nodes, so each is recorded by a processing-pool
    // job of its own: the undo job holds processing_mutex, so no edit
    // shares the pool meanwhile.
    std::vector<std::unique_ptr<HistoryItem>> recorded(items.size());
    ThreadPool& pool = PointNodes::processingPool;
    for (size_t i = 0; i < items.size(); ++i) {
        pool.AddJob([this, &recorded, &inverse, i] {
            if (auto* node = dynamic_cast<KTRNode*>(items[i].getNode()))
                recorded[i].reset(new HistoryItem(node, type, inverse.getFileStream()));
        });
    }
    pool.WaitAll();
    for (auto& item : recorded)
        if (item) inverse.addHistoryItem(std::move(*item));
    inverse.closeBackupFile();
    return !inverse.backupFailed();
}

HistoryGroup HistoryGroup::process(Outcome* outcome, std::string* why) {
    if (outcome != nullptr) *outcome = Outcome::Applied;
    auto refuse = [&](Outcome kind, const std::string& reason) {
        if (outcome != nullptr) *outcome = kind;
        if (why != nullptr) *why = reason;
        return HistoryGroup(type);
    };
    HistoryGroup inverse(type);
    std::unique_ptr<BackupFile> reader;
    if (type == 2) {
        // Every block is checked before any node is touched: a step with a
        // missing or short block would give back only some of its nodes.
        std::string reason;
        reader = openWholeBackup(reason);
        if (!reader) return refuse(Outcome::BackupUnusable, reason);
        inverse.setPath(folder);
        inverse.makeBackupFile();
        // The inverse is whole before the first node changes: a redo (or
        // undo) from a short file would give back only part of the step.
        if (!recordInverse(inverse)) {
            reason = "its inverse could not be recorded: " + inverse.backupFailure();
            inverse.dropItems();
            return refuse(Outcome::InverseUnwritable, reason);
        }
    }
    // Each item's node is recorded as it is now (the inverse; type 2 did
    // so above), then given back its recorded state. Stored-byte and count
    // steps apply their items as processing-pool jobs, one per node.
    std::vector<std::unique_ptr<HistoryItem>> recorded(items.size());
    std::atomic<int> unread{0};
    std::atomic<int> unwritten{0};
    bool ended = true;
    auto applyOne = [&](size_t i) {
        const HistoryItem& item = items[i];
        // Only point nodes record themselves.
        auto* node = dynamic_cast<KTRNode*>(item.getNode());
        if (node == nullptr) return;
        if (type != 2) recorded[i].reset(new HistoryItem(node, type, nullptr));
        if (type == 0) {
            node->restoreSelection(item.getSelectedPoints());
        } else if (type == 1) {
            if (!node->restoreDeletion(item.getPointCount(), item.getBitBuffer())) ++unwritten;
        } else if (type == 2) {
            // Checked whole above; a read that fails now (an I/O error)
            // leaves the node as it is.
            std::vector<unsigned char> block(item.getBlockSize());
            std::vector<uint16_t> ids(item.getIdCount());
            if (!reader->read(item.getFilePointer(), block.data(), block.size()) ||
                (!ids.empty() &&
                 !reader->read(item.getIdsPointer(), reinterpret_cast<unsigned char*>(ids.data()), ids.size() * 2))) {
                ++unread;
                return;
            }
            if (!node->restoreStoredPoints(block, item.getPointCount(), ids)) ++unwritten;
        }
    };
    if (type == 0) {
        for (size_t i = 0; i < items.size(); ++i) applyOne(i);
    } else {
        std::vector<KTRNode*> scope;
        for (const HistoryItem& item : items)
            if (auto* node = dynamic_cast<KTRNode*>(item.getNode())) scope.push_back(node);
        KTRNode::declareEditScope(scope);
        ThreadPool& pool = PointNodes::processingPool;
        for (size_t i = 0; i < items.size(); ++i) pool.AddJob([&applyOne, i] { applyOne(i); });
        pool.WaitAll();
        // The step is one edit call, ended once every node's unit is
        // written. A file's first finish ends its edit; the others find
        // nothing left to do. A finish that fails (a node's write was
        // refused) puts back every node the call changed, or leaves that to
        // the journal at the next opening: either way the step was not
        // applied, however many nodes were written.
        for (const HistoryItem& item : items)
            if (auto* node = dynamic_cast<KTRNode*>(item.getNode()))
                if (!node->finishEdit()) ended = false;
    }
    for (auto& item : recorded)
        if (item) inverse.addHistoryItem(std::move(*item));
    std::string partly;
    if (unread.load() > 0)
        partly = std::to_string(unread.load()) + " node blocks of " + fileName + " could not be read back";
    if (unwritten.load() > 0 || !ended) {
        std::string reason = partly;
        const auto add = [&reason](const std::string& part) { reason += (reason.empty() ? "" : "; ") + part; };
        if (unwritten.load() > 0)
            add(std::to_string(unwritten.load()) + " nodes could not be given back their recorded points");
        // A refused write already fails the finish, which says itself what
        // became of the file; a finish that failed on its own is named.
        if (!ended && unwritten.load() == 0) add("its file could not end the edit");
        inverse.dropItems();
        return refuse(Outcome::NodesUnwritten, reason);
    }
    if (!partly.empty() && why != nullptr) *why = partly;
    // Applied: this group's file goes with its items.
    dropItems();
    return inverse;
}
