#pragma once
// One undoable step: the items of the nodes an edit changed, in the order
// they recorded themselves, and for type 2 the backup file that holds their
// stored bytes. Types: 0 selection bits, 1 point counts and deleted points,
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
    // claimed: the bytes claimSpace charged for this item beforehand; the
    // budget ends charged with the block the item really took.
    void addHistoryItem(HistoryItem item, long long claimed = 0);
    // An edit changed a node that could not record itself (a type-2
    // snapshot refused for lack of budget): this step cannot undo it.
    void markUnrecorded();
    bool isEmpty() const { return items.empty(); }
    std::vector<HistoryItem> getHistoryItems() const { return items; }
    BackupFile* getFileStream() { return stream.get(); }
    // Type 2: a backup file to write to and more than 1 GiB of budget left.
    bool hasSpace() const;
    // hasSpace, and when it holds, bytes charged to the budget in the same
    // step: snapshots taken on several jobs at once each see the budget the
    // ones before them left.
    bool claimSpace(long long bytes);
    // The step cannot give back every node it changed: for type 2, its
    // backup file could not be made or written in full, an item has no
    // block, or a node changed without a record (markUnrecorded).
    bool backupFailed() const;
    // Why backupFailed, for a message; empty when it is not.
    std::string backupFailure() const;
    const std::string& getFileName() const { return fileName; }
    // Drops the items and the backup file with its blocks (removed from
    // disk); type and folder stay.
    void dropItems();
    // Drops the items whose node is not among these node ids (nodes of
    // clouds closed while the group recorded).
    void keepItemsOf(const std::vector<uint64_t>& sortedNodeIds);
    size_t itemCount() const;
    // Drops the items from position first on whose node is among these node
    // ids (a call's change of their file was put back), and returns the ids
    // of their nodes. Their backup blocks stay in the file, unused.
    std::vector<uint64_t> dropItemsFrom(size_t first, const std::vector<uint64_t>& sortedNodeIds);
    bool isUnrecorded() const;
    // The change that markUnrecorded told of was put back.
    void forgetUnrecorded();
    enum class Outcome {
        Applied,            // the step was applied whole; its inverse is returned
        BackupUnusable,     // its backup lacks a block in full: it can never be applied
        InverseUnwritable,  // its inverse's backup could not be written: it may be tried again
        NodesUnwritten,     // some nodes could not be written, or the file could not end the
                            // edit: what was written is taken back, it may be tried again
    };
    // Applies the step and returns its inverse. A type-2 step is applied
    // whole or not at all: every block is checked before any node is
    // touched, and the inverse is recorded in full before the first node
    // is given back its bytes. When nothing was applied, *outcome says why
    // (with the reason in *why), the returned group is empty and this one
    // keeps its items and file. So it is too when some nodes could not be
    // written, or the file could not end the edit (what the step wrote is
    // taken back, at once or by the journal at the next opening): giving
    // a node its recorded state again changes nothing, so a later try
    // applies the step whole. A node that holds its recorded state already
    // needs no write and counts as given back.
    HistoryGroup process(Outcome* outcome = nullptr, std::string* why = nullptr);

    static std::recursive_mutex m_mutex;

private:
    std::vector<HistoryItem> items;
    int type;
    std::wstring folder;
    std::string fileName;
    // Type 2: the backup file for reading when it holds every item's
    // block in full; null with the reason otherwise.
    std::unique_ptr<BackupFile> openWholeBackup(std::string& why) const;
    // Type 2: records every item's node as it is now into inverse; false
    // when the inverse is not whole.
    bool recordInverse(HistoryGroup& inverse);

    std::unique_ptr<BackupFile> stream;
    bool fileFailed = false;
    std::string fileFailure;   // why fileFailed
    bool unrecorded = false;   // see markUnrecorded
};

// The group being recorded, and the group every point node records into
// (null when no recording is on). Written by the host's history calls only.
extern HistoryGroup currentHistory;
extern std::atomic<HistoryGroup*> history;
// Numbers the backup files of the process.
extern std::atomic<int> fileCounter;
// The disk budget for backup data; guarded by HistoryGroup::m_mutex.
extern long long dwFreeBytes;
