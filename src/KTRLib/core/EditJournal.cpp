#include "core/EditJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "core/FileIdentity.h"
#include "core/FileTransfer.h"
#include "core/JournalContents.h"
#include "core/JournalFormat.h"
#include "core/JournalProof.h"
#include "core/JournalRecovery.h"
#include "core/Message.h"

using namespace JournalFormat;

namespace {

uint64_t regionSize(const EditJournal::Range* ranges, int count) {
    uint64_t size = REGION_HEAD + REGION_TAIL;
    for (int i = 0; i < count; ++i) size += entrySize(ranges[i].offset, ranges[i].length);
    return size;
}

std::string reason() { return std::strerror(errno); }

}  // namespace

std::string EditJournal::pathFor(const std::string& realFilePath) { return realFilePath + "-journal"; }

EditJournal::EditJournal(std::string realFilePath, uint64_t covered)
    : journalPath(pathFor(realFilePath)), covered(covered) {}

EditJournal::~EditJournal() {
    if (descriptor != -1) ::close(descriptor);
}

bool EditJournal::digestOf(int fileDescriptor, uint64_t offset, uint64_t length, uint64_t& digest,
                           std::vector<char>& piece, std::string& failure) {
    ScopeDigest chain;
    piece.resize(DIGEST_PART);
    for (uint64_t done = 0; done < length;) {
        const uint64_t size = std::min<uint64_t>(length - done, DIGEST_PIECE);
        PieceChecksum sum(chain.value);
        for (uint64_t part = 0; part < size; part += DIGEST_PART) {
            const size_t bytes = size_t(std::min<uint64_t>(size - part, DIGEST_PART));
            if (!FileTransfer::readAt(fileDescriptor, piece.data(), bytes, offset + done + part)) {
                failure = FileTransfer::readFailure(errno);
                return false;
            }
            sum.add(piece.data(), bytes);
        }
        chain.value = sum.value();
        done += size;
    }
    digest = chain.value;
    return true;
}

void EditJournal::setScope(std::vector<Scope> declared) {
    if (!active()) scope = std::move(declared);
}

bool EditJournal::active() const {
    std::shared_lock<std::shared_mutex> lock(descriptorMutex);
    return descriptor != -1;
}

bool EditJournal::reserve(int fileDescriptor, const Range* ranges, int count, uint64_t& at) {
    // No job writes into a journal before it exists: it is made under the
    // descriptor's lock held alone.
    std::unique_lock<std::shared_mutex> lock(descriptorMutex, std::defer_lock);
    if (!active()) lock.lock();
    if (lock.owns_lock()) {
        struct stat st;
        Scope table;
        std::string failure;
        if (::fstat(fileDescriptor, &st) != 0) failure = reason();
        if (failure.empty()) {
            table.length = std::min<uint64_t>(covered, uint64_t(st.st_size));
            std::vector<char> piece;
            digestOf(fileDescriptor, 0, table.length, table.digest, piece, failure);
        }
        if (!failure.empty()) {
            printError("The edit journal " + journalPath + " could not name its file: " + failure);
            return false;
        }
        // This file's own journal was put back or removed when it was
        // opened, or the opening is read-only; a journal at the path now was
        // put there since, by someone else. It is never removed: the create
        // fails, and so does the edit.
        descriptor = ::open(journalPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (descriptor == -1) {
            printError("The edit journal " + journalPath + " could not be created: " + reason());
            return false;
        }
        const FileIdentity identity = FileIdentity::of(st);
        std::vector<char> head(HEAD_FIXED + (scope.size() + 1) * SCOPE_SIZE + 8);
        std::memcpy(head.data(), HEAD_MAGIC, 4);
        putLittle(head.data() + 4, head.size(), 8);
        putLittle(head.data() + 12, identity.device, 8);
        putLittle(head.data() + 20, identity.inode, 8);
        putLittle(head.data() + 28, uint64_t(st.st_size), 8);
        putLittle(head.data() + 36, scope.size() + 1, 8);
        std::vector<Scope> ranges{table};
        ranges.insert(ranges.end(), scope.begin(), scope.end());
        char* out = head.data() + HEAD_FIXED;
        for (const Scope& range : ranges) {
            putLittle(out, range.offset, 8);
            putLittle(out + 8, range.length, 8);
            putLittle(out + 16, range.digest, 8);
            out += SCOPE_SIZE;
        }
        putLittle(out, checksum(head.data() + 4, head.size() - 12), 8);
        // The first page goes last: one that holds a head has all of it
        // behind it, and a kill before it leaves a journal whose first page
        // is empty, which no change was made under.
        const size_t first = size_t(std::min<uint64_t>(head.size(), PAGE));
        const bool written =
            (head.size() == first || FileTransfer::writeAt(descriptor, head.data() + first, head.size() - first, PAGE)) &&
            FileTransfer::writeAt(descriptor, head.data(), first, 0);
        if (!written) {
            printError("The edit journal " + journalPath + " could not be written: " + reason());
            // Nothing was changed under it: the call may start it again.
            closeLocked(true);
            return false;
        }
        end = alignUp(head.size());
    }
    at = end;
    end = alignUp(end + regionSize(ranges, count));
    return true;
}

bool EditJournal::write(uint64_t at, const Range* ranges, int count) {
    // Written, not synced: the page cache keeps the order of these writes
    // against the in-place ones for every process that reads the file, and
    // a killed process loses neither. The old bytes are the ones the caller
    // read to make its change, the new ones those it is about to write:
    // nothing is read twice. One write, so that a kill leaves a prefix of it.
    std::vector<char> region(regionSize(ranges, count));
    std::memcpy(region.data(), REGION_MAGIC, 4);
    putLittle(region.data() + 4, region.size(), 8);
    char* out = region.data() + REGION_HEAD;
    for (int i = 0; i < count; ++i) {
        const Range& range = ranges[i];
        putLittle(out, range.offset, 8);
        putLittle(out + 8, range.length, 4);
        out += ENTRY_HEAD;
        const uint64_t pages = pagesOf(range.offset, range.length);
        for (uint64_t page = 0; page < pages; ++page, out += 8) {
            uint64_t from, to;
            pagePart(range.offset, range.length, page, from, to);
            putLittle(out, checksum(range.fresh + from, size_t(to - from)), 8);
        }
        std::memcpy(out, range.old, range.length);
        out += range.length;
    }
    std::memcpy(out, REGION_END, 8);
    putLittle(out + 8, checksum(region.data() + REGION_HEAD, size_t(out - region.data()) - REGION_HEAD, region.size()),
              8);
    const size_t firstPage = size_t(std::min<uint64_t>(region.size(), PAGE));
    putLittle(region.data() + 12, checksum(region.data() + REGION_HEAD, firstPage - REGION_HEAD, region.size()), 8);
    // Held shared for the write: finish and putBack, which close the
    // descriptor, wait for every write in flight.
    std::shared_lock<std::shared_mutex> lock(descriptorMutex);
    if (descriptor == -1 || !FileTransfer::writeAt(descriptor, region.data(), region.size(), at)) {
        printError("The edit journal " + journalPath + " could not be written: " + reason());
        return false;
    }
    return true;
}

void EditJournal::finish() {
    std::unique_lock<std::shared_mutex> lock(descriptorMutex);
    closeLocked(true);
}

void EditJournal::closeLocked(bool remove) {
    std::vector<Scope>().swap(scope);
    if (descriptor == -1) return;
    if (remove) removeName(journalPath, descriptor);
    ::close(descriptor);
    descriptor = -1;
}

bool EditJournal::putBack(int fileDescriptor) {
    std::unique_lock<std::shared_mutex> lock(descriptorMutex);
    if (descriptor == -1) return true;
    std::string failure;
    bool back = false;
    try {
        const JournalContents contents(journalPath);
        failure = contents.damage;
        back = contents.kind == JournalContents::Kind::Headed &&
               JournalProof::proves(fileDescriptor, contents, failure) &&
               JournalRecovery::writeBack(fileDescriptor, contents, failure);
        if (!back && failure.empty()) failure = "it is not a journal this engine wrote";
    } catch (const std::exception& error) {
        failure = "reading it through " + JournalContents::failureOf(error);
    }
    if (!back) {
        printError("The edit's journal " + journalPath + " cannot be put back: " + failure);
        closeLocked(false);
        return false;
    }
    closeLocked(true);
    return true;
}

void EditJournal::removeName(const std::string& journalPath, int journalDescriptor) {
    if (FileIdentity::atPath(journalPath).sameFileAs(FileIdentity::ofDescriptor(journalDescriptor)))
        ::unlink(journalPath.c_str());
}

void EditJournal::differingRange(const char* a, const char* b, size_t size, size_t& first, size_t& last) {
    constexpr size_t BLOCK = 256;
    first = 0;
    while (first + BLOCK <= size && std::memcmp(a + first, b + first, BLOCK) == 0) first += BLOCK;
    while (first < size && a[first] == b[first]) ++first;
    last = size;
    while (last >= first + BLOCK && std::memcmp(a + last - BLOCK, b + last - BLOCK, BLOCK) == 0) last -= BLOCK;
    while (last > first && a[last - 1] == b[last - 1]) --last;
}
