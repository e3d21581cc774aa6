#pragma once
// One undoable step: the items of the nodes an edit changed, in the order
// they recorded themselves, and for type 2 the backup file that holds their
// stored bytes. Types: 0 selection bits, 1 point counts and deleted bits,
// 2 stored point bytes.
//
// A group is moved, never copied. It owns its backup file on disk: the file
// is removed when the group is applied or dropped, so clearing the history
// leaves nothing behind in the host's folder.
//
// Threads: processing-pool jobs add items (addHistoryItem) during an edit;
// m_mutex serialises that with the disk budget dwFreeBytes, which every
// group shares and which hasSpace reads under the same mutex. Everything
// else runs on the host's thread between edits, or on the undo job.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tree/HistoryItem.h"

class BackupFile;

class HistoryGroup {
public:
    explicit HistoryGroup(int type = 0);
    ~HistoryGroup();
    HistoryGroup(HistoryGroup&& other) noexcept;
    HistoryGroup& operator=(HistoryGroup&& other) noexcept;
    HistoryGroup(const HistoryGroup&) = delete;
    HistoryGroup& operator=(const HistoryGroup&) = delete;

    void setPath(const std::wstring& folder);
    const std::wstring& getPath() const { return folder; }
    int getType() const { return type; }
    // Stores the type; type 2 makes the backup file.
    void setType(int type);
    // Only when no file is open: a new file in the folder (created
    // exclusively), and the budget measured on the folder's volume. False
    // when no file could be made.
    bool makeBackupFile();
    void closeBackupFile();
    void addHistoryItem(HistoryItem item);
    bool isEmpty() const { return items.empty(); }
    std::vector<HistoryItem> getHistoryItems() const { return items; }
    BackupFile* getFileStream() { return stream.get(); }
    // Type 2: a backup file to write to and more than 1 GiB of budget left.
    bool hasSpace() const;
    // Type 2: the backup file could not be made or written in full.
    bool backupFailed() const;
    const std::string& getFileName() const { return fileName; }
    // Drops the items and the backup file with its blocks (removed from
    // disk); type and folder stay.
    void dropItems();
    // Drops the items whose node is not among these node ids (nodes of
    // clouds closed while the group recorded).
    void keepItemsOf(const std::vector<uint64_t>& sortedNodeIds);
    // Applies the step and returns its inverse.
    HistoryGroup process();

    static std::recursive_mutex m_mutex;

private:
    std::vector<HistoryItem> items;
    int type;
    std::wstring folder;
    std::string fileName;
    std::unique_ptr<BackupFile> stream;
    bool fileFailed = false;
};

// The group being recorded, and the group every point node records into
// (null when no recording is on). Written by the host's history calls only.
extern HistoryGroup currentHistory;
extern std::atomic<HistoryGroup*> history;
// Numbers the backup files of the process.
extern std::atomic<int> fileCounter;
// The disk budget for backup data; guarded by HistoryGroup::m_mutex.
extern long long dwFreeBytes;
