/*
 * Undoes an edit that a kill interrupted, using the journal beside the file, or shows the file as
 * it was before that edit without changing it. recover reads the journal at the path EditJournal
 * derives from the file, keeps it and reports Unusable for every kind but Headed, then proves it
 * against the file, writes the old bytes back, and only then removes it. viewBefore makes the same
 * check, then hands the old bytes to a caller's callback and never writes. Both walk the entries
 * through eachOld.
 */
#include "core/JournalRecovery.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "core/EditJournal.h"
#include "core/FileTransfer.h"
#include "core/JournalContents.h"
#include "core/JournalProof.h"
#include "core/Message.h"

namespace {

// The message for a journal that is kept and keeps its file read-only.
std::string keptBecause(const std::string& journalPath, const std::string& why, const std::string& realFilePath) {
    return journalPath + " " + why + ", so it cannot be put back safely; it is kept and " + realFilePath +
           " is opened read-only (move the journal away to edit the file)";
}

}  // namespace

// Entries are walked newest first, so where two entries overlap, the oldest one's old bytes are
// put last and stay, which is the state the call began with. The walk stops at the first failed
// read or refused put; a read failure fills failure, and a refused put leaves failure as the put
// set it.
bool JournalRecovery::eachOld(const JournalContents& contents,
                              const std::function<bool(uint64_t offset, const char* bytes, size_t size)>& put,
                              std::string& failure) {
    std::vector<char> old;
    for (auto it = contents.entries.rbegin(); it != contents.entries.rend(); ++it) {
        // One buffer is reused for every entry and only grows to the longest entry, so memory
        // follows the largest change and not the journal.
        old.resize(size_t(it->length));
        if (!contents.read(it->oldAt, old.data(), old.size(), failure) || !put(it->offset, old.data(), old.size()))
            return false;
    }
    return true;
}

bool JournalRecovery::writeBack(int fileDescriptor, const JournalContents& contents, std::string& failure) {
    std::vector<char> now;
    return eachOld(
        contents,
        [&](uint64_t offset, const char* bytes, size_t size) {
            // Only bytes that differ are written: a range whose in-place
            // write never happened (a write refused by a full disk, a kill
            // between journal and file) may be a hole that the disk has no
            // block for.
            now.resize(size);
            size_t first = 0, last = size;
            // If the current bytes cannot be read, first and last stay 0 and size, and the whole
            // range is written.
            if (FileTransfer::readAt(fileDescriptor, now.data(), size, offset))
                EditJournal::differingRange(bytes, now.data(), size, first, last);
            // An empty range (first == last) means nothing differs, and it counts as put back
            // without any write.
            if (first == last || FileTransfer::writeAt(fileDescriptor, bytes + first, last - first, offset + first))
                return true;
            // errno is still the one writeAt left, because nothing between the failed write and
            // this line changes it.
            failure = "a range could not be written back (" + std::string(std::strerror(errno)) + ")";
            printError("An edit could not be undone from its journal: " + std::string(std::strerror(errno)));
            return false;
        },
        failure);
}

bool JournalRecovery::removed(const std::string& journalPath, const std::string& realFilePath, const std::string& what) {
    // A journal that is already gone (ENOENT) counts as removed.
    if (::unlink(journalPath.c_str()) == 0 || errno == ENOENT) return true;
    printMessage("The journal " + journalPath + " of " + what + " could not be removed (" + std::string(std::strerror(errno)) +
                 "); it is kept and " + realFilePath + " is opened read-only (remove the journal to edit the file)");
    return false;
}

JournalRecovery::Found JournalRecovery::recover(int fileDescriptor, const std::string& realFilePath) {
    const std::string path = EditJournal::pathFor(realFilePath);
    try {
        // The constructor and reads through contents may throw; the catch below turns that into a
        // kept journal.
        const JournalContents contents(path);
        std::string failure;
        switch (contents.kind) {
            case JournalContents::Kind::None:
                return Found::Nothing;
            case JournalContents::Kind::Empty:
                return removed(path, realFilePath, "an edit killed before its first change") ? Found::Nothing
                                                                                              : Found::Unusable;
            case JournalContents::Kind::Unreadable:
                printError("The journal of an interrupted edit of " + realFilePath +
                           " could not be read; it is kept and the file is opened read-only: " + contents.damage);
                return Found::Unusable;
            case JournalContents::Kind::NotRegular:
                printMessage(keptBecause(path, "is not a regular file", realFilePath));
                return Found::Unusable;
            case JournalContents::Kind::Headless:
                printMessage(keptBecause(path, "does not name the file it belongs to", realFilePath));
                return Found::Unusable;
            case JournalContents::Kind::Earlier:
                printMessage(keptBecause(
                    path, "was written by an earlier version and holds no proof of every byte its edit may have changed",
                    realFilePath));
                return Found::Unusable;
            case JournalContents::Kind::Damaged:
                printMessage(keptBecause(path, "is damaged (" + contents.damage + ")", realFilePath));
                return Found::Unusable;
            // Headed is the only kind that goes on to be proven and put back.
            case JournalContents::Kind::Headed:
                break;
        }
        // The proof runs before any byte is written, so old bytes are never laid over a file that
        // the journal does not describe.
        if (!JournalProof::proves(fileDescriptor, contents, failure)) {
            printMessage(keptBecause(path, "does not match the bytes of the file (" + failure + ")", realFilePath));
            return Found::Unusable;
        }
        if (!writeBack(fileDescriptor, contents, failure)) {
            printError("An interrupted edit of " + realFilePath + " could not be undone; its journal is kept");
            return Found::Unusable;
        }
        // Put back, the journal would be put back again at every opening,
        // and would refuse every edit's own journal: while it stays, the
        // file is not edited.
        if (!removed(path, realFilePath,
                     contents.entries.empty() ? "an edit that changed nothing"
                                              : "an interrupted edit that was put back"))
            return Found::Unusable;
        // A Headed journal with no entries changed nothing, so there is nothing to report as
        // undone.
        if (contents.entries.empty()) return Found::Nothing;
        printMessage("Undid an edit of " + realFilePath + " that was interrupted (" +
                     std::to_string(contents.entries.size()) + " journal entries)");
        return Found::Undone;
    } catch (const std::exception& error) {
        // Whatever was put back so far is proven old bytes: the journal
        // still proves, and the next opening finishes the work.
        printMessage(keptBecause(path, "could not be checked and put back: reading it through " + JournalContents::failureOf(error),
                                 realFilePath));
        return Found::Unusable;
    }
}

void JournalRecovery::viewBefore(int fileDescriptor, const std::string& realFilePath, const std::function<bool()>& begin,
                             const std::function<void(uint64_t offset, const char* bytes, size_t size)>& put) {
    const std::string path = EditJournal::pathFor(realFilePath);
    try {
        const JournalContents contents(path);
        std::string failure;
        // begin runs only after the journal is proven and has entries, so a caller prepares its
        // view only when there are old bytes to show. If begin returns false, nothing is shown.
        if (contents.kind != JournalContents::Kind::Headed || contents.entries.empty() ||
            !JournalProof::proves(fileDescriptor, contents, failure) || !begin())
            return;
        // put never refuses, so only a failed read of the journal ends this walk early, and its
        // failure text is not used.
        eachOld(
            contents,
            [&put](uint64_t offset, const char* bytes, size_t size) {
                put(offset, bytes, size);
                return true;
            },
            failure);
    } catch (const std::exception& error) {
        // The view falls back to the file's current bytes, and nothing is written or removed.
        printMessage("The journal " + path + " of an unfinished edit of " + realFilePath +
                     " could not be read: reading it through " + JournalContents::failureOf(error) + "; the file is shown as it is");
    }
}
