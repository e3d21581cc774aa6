#include "core/EditJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/FileIdentity.h"
#include "core/FileTransfer.h"
#include "core/Message.h"

namespace {

constexpr char HEAD_MAGIC[4] = {'K', 'J', 'F', '3'};
constexpr char EARLIER_HEAD_MAGIC[4] = {'K', 'J', 'F', '2'};  // no digest of the bytes an edit wrote
constexpr char HEADLESS_MAGIC[4] = {'K', 'J', 'E', '1'};     // an entry of the journals without a head
constexpr char REGION_MAGIC[4] = {'K', 'J', 'R', '1'};
constexpr char REGION_END[8] = {'K', 'J', 'R', 'W', 'H', 'O', 'L', 'E'};
constexpr size_t HEAD_SIZE = 4 + 5 * 8 + 8;
constexpr uint64_t PAGE = 4096;  // what a kill cuts a write at (or a multiple of it)
constexpr size_t REGION_HEAD = 4 + 8 + 8;
constexpr size_t REGION_TAIL = 8 + 8;
constexpr size_t ENTRY_HEAD = 8 + 4;
// A region's length is checked against this before anything is read by it:
// no change of one job comes near it.
constexpr uint64_t LONGEST_REGION = uint64_t(1) << 40;

// Word-wise multiply-and-fold over four lanes (then the tail bytes): only a
// torn, damaged or foreign journal has to be told from a whole one, and four
// independent lanes keep the digests of old and new bytes far below the
// cost of writing them.
uint64_t checksum(const char* bytes, size_t size, uint64_t seed = 1469598103934665603ull) {
    constexpr uint64_t PRIME = 1099511628211ull;
    uint64_t lane[4] = {seed, seed ^ 0x9E3779B97F4A7C15ull, seed ^ 0xC2B2AE3D27D4EB4Full, seed ^ 0x165667B19E3779F9ull};
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        for (int k = 0; k < 4; ++k) {
            uint64_t word;
            std::memcpy(&word, bytes + i + 8 * k, 8);
            lane[k] = (lane[k] ^ word) * PRIME;
            lane[k] ^= lane[k] >> 29;
        }
    }
    uint64_t hash = seed ^ uint64_t(size);
    for (uint64_t value : lane) {
        hash = (hash ^ value) * PRIME;
        hash ^= hash >> 29;
    }
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * PRIME;
        hash ^= hash >> 29;
    }
    for (; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * PRIME;
    return hash ^ (hash >> 32);
}

void putLittle(char* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = char((value >> (8 * i)) & 0xFF);
}

uint64_t getLittle(const char* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

uint64_t alignUp(uint64_t at) { return (at + PAGE - 1) / PAGE * PAGE; }

// Pages of the file that [offset, offset + length) touches.
uint64_t pagesOf(uint64_t offset, uint64_t length) { return (offset + length - 1) / PAGE - offset / PAGE + 1; }

uint64_t entrySize(uint64_t offset, uint64_t length) { return ENTRY_HEAD + 8 * pagesOf(offset, length) + length; }

uint64_t regionSize(const EditJournal::Range* ranges, int count) {
    uint64_t size = REGION_HEAD + REGION_TAIL;
    for (int i = 0; i < count; ++i) size += entrySize(ranges[i].offset, ranges[i].length);
    return size;
}

// The part of a page of the file's range [offset, offset + length) that
// page index `page` of the range covers, as offsets into the range.
void pagePart(uint64_t offset, uint64_t length, uint64_t page, uint64_t& from, uint64_t& to) {
    const uint64_t first = (offset / PAGE + page) * PAGE;
    from = page == 0 ? 0 : first - offset;
    to = std::min<uint64_t>(length, first + PAGE - offset);
}

bool allZero(const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

std::string reason() { return std::strerror(errno); }

// The digest of covered bytes from the start of the file, after `entries`
// (oldest first) are put back over them in memory: what they were when the
// edit began, for a journal of this file.
bool digestBefore(int fd, uint64_t covered, const std::vector<EditJournal::Entry>& entries, uint64_t& digest,
                  std::string& failure) {
    if (covered > (uint64_t(1) << 32)) {
        failure = "its header and node table are too long to be named";
        return false;
    }
    std::vector<char> bytes(covered);
    if (!FileTransfer::readAt(fd, bytes.data(), bytes.size(), 0)) {
        failure = FileTransfer::readFailure(errno);
        return false;
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->offset >= covered) continue;
        const size_t length = size_t(std::min<uint64_t>(it->bytes.size(), covered - it->offset));
        std::memcpy(bytes.data() + it->offset, it->bytes.data(), length);
    }
    digest = checksum(bytes.data(), bytes.size());
    return true;
}

// The message for a journal that is kept and keeps its file read-only.
std::string keptBecause(const std::string& journalPath, const std::string& why, const std::string& realFilePath) {
    return journalPath + " " + why + ", so it cannot be put back safely; it is kept and " + realFilePath +
           " is opened read-only (move the journal away to edit the file)";
}

}  // namespace

struct EditJournal::Contents {
    enum class Kind { None, Empty, Headed, Headless, Earlier, Damaged, Unreadable } kind = Kind::None;
    Owner owner;
    std::vector<Entry> entries;  // of the whole regions, in the order they were reserved
    // The first entry of each region a kill cut: where it would have
    // written first, with the digest of the new bytes of that first page.
    struct Cut {
        uint64_t offset;
        uint64_t length;
        uint64_t fresh;
    };
    std::vector<Cut> cut;
    std::string damage;  // what no kill can leave, for Damaged
};

std::string EditJournal::pathFor(const std::string& realFilePath) { return realFilePath + "-journal"; }

EditJournal::EditJournal(std::string realFilePath, uint64_t covered)
    : journalPath(pathFor(realFilePath)), covered(covered) {}

EditJournal::~EditJournal() {
    if (descriptor != -1) ::close(descriptor);
}

bool EditJournal::ownerOf(int fileDescriptor, uint64_t covered, Owner& owner, std::string& failure) {
    struct stat st;
    if (::fstat(fileDescriptor, &st) != 0) {
        failure = reason();
        return false;
    }
    const FileIdentity identity = FileIdentity::of(st);
    owner.device = identity.device;
    owner.inode = identity.inode;
    owner.size = uint64_t(st.st_size);
    owner.covered = std::min<uint64_t>(covered, owner.size);
    return digestBefore(fileDescriptor, owner.covered, {}, owner.digest, failure);
}

bool EditJournal::reserve(int fileDescriptor, const Range* ranges, int count, uint64_t& at) {
    if (descriptor == -1) {
        Owner owner;
        std::string failure;
        if (!ownerOf(fileDescriptor, covered, owner, failure)) {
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
        char head[HEAD_SIZE];
        std::memcpy(head, HEAD_MAGIC, 4);
        putLittle(head + 4, owner.device, 8);
        putLittle(head + 12, owner.inode, 8);
        putLittle(head + 20, owner.size, 8);
        putLittle(head + 28, owner.covered, 8);
        putLittle(head + 36, owner.digest, 8);
        putLittle(head + 44, checksum(head + 4, 40), 8);
        if (!FileTransfer::writeAt(descriptor, head, HEAD_SIZE, 0)) {
            printError("The edit journal " + journalPath + " could not be written: " + reason());
            // Nothing was changed under it: the call may start it again.
            finish();
            return false;
        }
        end = PAGE;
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
    if (!FileTransfer::writeAt(descriptor, region.data(), region.size(), at)) {
        printError("The edit journal " + journalPath + " could not be written: " + reason());
        return false;
    }
    return true;
}

void EditJournal::finish() {
    if (descriptor == -1) return;
    removeName(journalPath, descriptor);
    ::close(descriptor);
    descriptor = -1;
}

bool EditJournal::putBack(int fileDescriptor) {
    if (descriptor == -1) return true;
    const Contents contents = load(journalPath);
    std::string failure = contents.damage;
    if (contents.kind != Contents::Kind::Headed || !proves(fileDescriptor, contents, failure) ||
        !writeBack(fileDescriptor, contents.entries)) {
        if (!failure.empty()) printError("The edit's journal " + journalPath + " cannot be put back: " + failure);
        ::close(descriptor);
        descriptor = -1;
        return false;
    }
    finish();
    return true;
}

void EditJournal::removeName(const std::string& journalPath, int journalDescriptor) {
    if (FileIdentity::atPath(journalPath).sameFileAs(FileIdentity::ofDescriptor(journalDescriptor)))
        ::unlink(journalPath.c_str());
}

EditJournal::Contents EditJournal::load(const std::string& journalPath) {
    Contents contents;
    const int fd = ::open(journalPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        if (errno != ENOENT) contents.kind = Contents::Kind::Unreadable;
        return contents;
    }
    struct stat st;
    std::vector<char> all;
    bool whole = ::fstat(fd, &st) == 0;
    if (whole) {
        all.resize(size_t(st.st_size));
        whole = FileTransfer::readAt(fd, all.data(), all.size(), 0);
    }
    ::close(fd);
    if (!whole) {
        contents.kind = Contents::Kind::Unreadable;
        return contents;
    }
    const auto damaged = [&contents](std::string why) {
        contents.kind = Contents::Kind::Damaged;
        contents.damage = std::move(why);
        contents.entries.clear();
        contents.cut.clear();
        return std::move(contents);
    };
    const size_t size = all.size();
    // Made, and killed before its head was written: nothing of the file
    // was written under it.
    if (size == 0) {
        contents.kind = Contents::Kind::Empty;
        return contents;
    }
    if (size >= 4 && std::memcmp(all.data(), HEADLESS_MAGIC, 4) == 0) {
        contents.kind = Contents::Kind::Headless;
        return contents;
    }
    if (size >= 4 && std::memcmp(all.data(), EARLIER_HEAD_MAGIC, 4) == 0) {
        contents.kind = Contents::Kind::Earlier;
        return contents;
    }
    // The head is one write of less than a page: a kill leaves all of it or
    // nothing.
    if (size < HEAD_SIZE || std::memcmp(all.data(), HEAD_MAGIC, 4) != 0)
        return damaged("its head is cut short or is not a journal's head");
    if (checksum(all.data() + 4, 40) != getLittle(all.data() + 44, 8))
        return damaged("its head does not match its checksum");
    if (!allZero(all.data() + HEAD_SIZE, size_t(std::min<uint64_t>(size, PAGE)) - HEAD_SIZE))
        return damaged("bytes follow its head where none were written");
    const char* head = all.data();
    contents.owner = {getLittle(head + 4, 8), getLittle(head + 12, 8), getLittle(head + 20, 8),
                      getLittle(head + 28, 8), getLittle(head + 36, 8)};

    // Regions lie one after the other as they were reserved, by jobs that
    // write side by side: one may be whole, cut by the kill, or not written
    // yet (zeros), in any order.
    uint64_t wholeEnd = HEAD_SIZE;  // where the last whole region ends
    uint64_t at = PAGE;
    while (at < size) {
        const char* region = all.data() + at;
        const uint64_t present = size - at;
        if (allZero(region, size_t(std::min<uint64_t>(present, PAGE)))) {
            at += PAGE;
            continue;
        }
        const std::string where = " at byte " + std::to_string(at);
        if (present < REGION_HEAD || std::memcmp(region, REGION_MAGIC, 4) != 0)
            return damaged("it holds bytes that are no entry" + where);
        const uint64_t length = getLittle(region + 4, 8);
        if (length < REGION_HEAD + ENTRY_HEAD + 8 + 1 + REGION_TAIL || length > LONGEST_REGION)
            return damaged("an entry" + where + " has a length no edit writes");
        const uint64_t firstPage = std::min<uint64_t>(length, PAGE);
        if (present < firstPage) return damaged("it ends inside the first page of an entry" + where);
        if (checksum(region + REGION_HEAD, size_t(firstPage - REGION_HEAD), length) != getLittle(region + 12, 8))
            return damaged("an entry" + where + " does not match its checksum");
        const uint64_t tailAt = length - REGION_TAIL;
        const bool ended = present >= length && std::memcmp(region + tailAt, REGION_END, 8) == 0;
        if (!ended) {
            // Cut by the kill: its end was never written, and neither was
            // any of its bytes into the file.
            const uint64_t tailPresent = present > tailAt ? std::min<uint64_t>(present - tailAt, REGION_TAIL) : 0;
            if (!allZero(region + tailAt, size_t(tailPresent)))
                return damaged("an entry" + where + " has an end no write left");
            contents.cut.push_back({getLittle(region + REGION_HEAD, 8), getLittle(region + REGION_HEAD + 8, 4),
                                    getLittle(region + REGION_HEAD + ENTRY_HEAD, 8)});
            at = alignUp(at + length);
            continue;
        }
        if (checksum(region + REGION_HEAD, size_t(tailAt - REGION_HEAD), length) != getLittle(region + tailAt + 8, 8))
            return damaged("an entry" + where + " does not match its checksum");
        // Whole, and checked: its entries are what this engine wrote.
        uint64_t in = REGION_HEAD;
        while (in < tailAt) {
            if (tailAt - in < ENTRY_HEAD) return damaged("an entry" + where + " is not laid out as entries are");
            const uint64_t offset = getLittle(region + in, 8);
            const uint64_t bytes = getLittle(region + in + 8, 4);
            if (bytes == 0 || offset > UINT64_MAX - bytes || tailAt - in < entrySize(offset, bytes))
                return damaged("an entry" + where + " is not laid out as entries are");
            Entry entry;
            entry.offset = offset;
            const uint64_t pages = pagesOf(offset, bytes);
            in += ENTRY_HEAD;
            for (uint64_t page = 0; page < pages; ++page, in += 8) entry.fresh.push_back(getLittle(region + in, 8));
            entry.bytes.assign(region + in, region + in + bytes);
            in += bytes;
            contents.entries.push_back(std::move(entry));
        }
        const uint64_t padding = std::min<uint64_t>(alignUp(at + length), size) - (at + length);
        if (!allZero(region + length, size_t(padding)))
            return damaged("bytes follow an entry" + where + " where none were written");
        wholeEnd = at + length;
        at = alignUp(at + length);
    }
    // A kill cuts a write at a page boundary; otherwise the journal ends
    // where its last whole region does.
    if (size % PAGE != 0 && size != wholeEnd) return damaged("it is cut short");
    contents.kind = Contents::Kind::Headed;
    return contents;
}

bool EditJournal::proves(int fileDescriptor, const Contents& contents, std::string& failure) {
    // A region the kill cut was written before any of its bytes went into
    // the file, and the first of them is its first entry's first page.
    for (const Contents::Cut& cut : contents.cut) {
        uint64_t from, to;
        pagePart(cut.offset, cut.length, 0, from, to);
        std::vector<char> now(size_t(to - from));
        if (FileTransfer::readAt(fileDescriptor, now.data(), now.size(), cut.offset) &&
            checksum(now.data(), now.size()) == cut.fresh) {
            failure = "an entry the kill cut short has its bytes at byte " + std::to_string(cut.offset) +
                      " of the file already, which no kill can leave";
            return false;
        }
    }
    const std::vector<Entry>& entries = contents.entries;
    if (entries.empty()) return true;
    const Owner& named = contents.owner;
    struct stat st;
    if (::fstat(fileDescriptor, &st) != 0) {
        failure = reason();
        return false;
    }
    if (uint64_t(st.st_size) != named.size || named.covered > named.size) {
        failure = "the file's size is not the one its edit began with";
        return false;
    }
    // Each page of each range holds its old bytes or the new ones. Ranges
    // that overlap (one node written twice in a call) are read together and
    // checked newest first, each over the bytes the later ones put back.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return entries[a].offset < entries[b].offset; });
    for (size_t first = 0; first < order.size();) {
        const uint64_t low = entries[order[first]].offset;
        uint64_t high = low + entries[order[first]].bytes.size();
        size_t last = first + 1;
        for (; last < order.size() && entries[order[last]].offset < high; ++last)
            high = std::max<uint64_t>(high, entries[order[last]].offset + entries[order[last]].bytes.size());
        if (high > named.size) {
            failure = "an entry lies past the end of the file";
            return false;
        }
        std::vector<char> now(size_t(high - low));
        if (!FileTransfer::readAt(fileDescriptor, now.data(), now.size(), low)) {
            failure = FileTransfer::readFailure(errno);
            return false;
        }
        std::vector<size_t> group(order.begin() + std::ptrdiff_t(first), order.begin() + std::ptrdiff_t(last));
        std::sort(group.rbegin(), group.rend());
        for (size_t index : group) {
            const Entry& entry = entries[index];
            char* view = now.data() + (entry.offset - low);
            for (uint64_t page = 0; page < entry.fresh.size(); ++page) {
                uint64_t from, to;
                pagePart(entry.offset, entry.bytes.size(), page, from, to);
                const size_t part = size_t(to - from);
                if (std::memcmp(view + from, entry.bytes.data() + from, part) == 0 ||
                    checksum(view + from, part) == entry.fresh[page])
                    continue;
                failure = "the file's bytes at byte " + std::to_string(entry.offset + from) +
                          " are neither those the edit found nor those it wrote";
                return false;
            }
            std::memcpy(view, entry.bytes.data(), entry.bytes.size());
        }
        first = last;
    }
    uint64_t digest = 0;
    if (!digestBefore(fileDescriptor, named.covered, entries, digest, failure)) return false;
    if (digest != named.digest) {
        failure = "its header and node table, with the journal put back, are not those its edit began with";
        return false;
    }
    return true;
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

bool EditJournal::writeBack(int fileDescriptor, const std::vector<Entry>& entries) {
    std::vector<char> now;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // Only bytes that differ are written: a range whose in-place write
        // never happened (a write refused by a full disk, a kill between
        // journal and file) may be a hole that the disk has no block for.
        now.resize(it->bytes.size());
        size_t first = 0, last = now.size();
        if (FileTransfer::readAt(fileDescriptor, now.data(), now.size(), it->offset))
            differingRange(it->bytes.data(), now.data(), now.size(), first, last);
        if (first == last) continue;
        if (!FileTransfer::writeAt(fileDescriptor, it->bytes.data() + first, last - first, it->offset + first)) {
            printError("An edit could not be undone from its journal: " + reason());
            return false;
        }
    }
    return true;
}

EditJournal::Found EditJournal::recover(int fileDescriptor, const std::string& realFilePath) {
    const std::string path = pathFor(realFilePath);
    const Contents contents = load(path);
    std::string failure;
    switch (contents.kind) {
        case Contents::Kind::None:
            return Found::Nothing;
        case Contents::Kind::Empty:
            ::unlink(path.c_str());
            return Found::Nothing;
        case Contents::Kind::Unreadable:
            printError("The journal of an interrupted edit of " + realFilePath +
                       " could not be read; it is kept and the file is opened read-only: " + reason());
            return Found::Unusable;
        case Contents::Kind::Headless:
            printMessage(keptBecause(path, "does not name the file it belongs to", realFilePath));
            return Found::Unusable;
        case Contents::Kind::Earlier:
            printMessage(keptBecause(
                path, "was written by an earlier version and holds no proof of the bytes its edit wrote", realFilePath));
            return Found::Unusable;
        case Contents::Kind::Damaged:
            printMessage(keptBecause(path, "is damaged (" + contents.damage + ")", realFilePath));
            return Found::Unusable;
        case Contents::Kind::Headed:
            break;
    }
    if (!proves(fileDescriptor, contents, failure)) {
        printMessage(keptBecause(path, "does not match the bytes of the file (" + failure + ")", realFilePath));
        return Found::Unusable;
    }
    if (!writeBack(fileDescriptor, contents.entries)) {
        printError("An interrupted edit of " + realFilePath + " could not be undone; its journal is kept");
        return Found::Unusable;
    }
    ::unlink(path.c_str());
    if (contents.entries.empty()) return Found::Nothing;
    printMessage("Undid an edit of " + realFilePath + " that was interrupted (" +
                 std::to_string(contents.entries.size()) + " journal entries)");
    return Found::Undone;
}

std::vector<EditJournal::Entry> EditJournal::entriesFor(int fileDescriptor, const std::string& realFilePath) {
    Contents contents = load(pathFor(realFilePath));
    std::string failure;
    if (contents.kind != Contents::Kind::Headed || !proves(fileDescriptor, contents, failure)) return {};
    return std::move(contents.entries);
}
