#include "core/EditJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "core/FileIdentity.h"
#include "core/FileTransfer.h"
#include "core/Message.h"

namespace {

constexpr char HEAD_MAGIC[4] = {'K', 'J', 'F', '4'};
// No proof of the call's whole scope (KJF3), or none of the bytes an edit
// wrote either (KJF2).
constexpr char EARLIER_HEAD_MAGICS[2][4] = {{'K', 'J', 'F', '3'}, {'K', 'J', 'F', '2'}};
constexpr char HEADLESS_MAGIC[4] = {'K', 'J', 'E', '1'};  // an entry of the journals without a head
constexpr char REGION_MAGIC[4] = {'K', 'J', 'R', '1'};
constexpr char REGION_END[8] = {'K', 'J', 'R', 'W', 'H', 'O', 'L', 'E'};
constexpr size_t HEAD_FIXED = 4 + 8 + 3 * 8 + 8;
constexpr size_t SCOPE_SIZE = 3 * 8;
constexpr uint64_t PAGE = 4096;  // what a kill cuts a write at (or a multiple of it)
constexpr size_t REGION_HEAD = 4 + 8 + 8;
constexpr size_t REGION_TAIL = 8 + 8;
constexpr size_t ENTRY_HEAD = 8 + 4;
// A region's length is checked against this before anything is read by it:
// no change of one job comes near it.
constexpr uint64_t LONGEST_REGION = uint64_t(1) << 40;
// Nor does a head: a scope range for each node of the largest cloud.
constexpr uint64_t LONGEST_HEAD = uint64_t(1) << 36;
// Scope ranges are digested in pieces of this size: the header and node
// table of a large cloud need not be held whole.
constexpr size_t DIGEST_PIECE = size_t(1) << 22;

// Word-wise multiply-and-fold over four lanes (then the tail bytes): only a
// torn, damaged or foreign journal has to be told from a whole one, and four
// independent lanes keep the digests of old and new bytes far below the
// cost of writing them.
uint64_t checksum(const char* bytes, size_t size, uint64_t seed = 1469598103934665603ull) {
    constexpr uint64_t PRIME = 1099511628211ull;
    const auto step = [](uint64_t lane, const char* at) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        lane = (lane ^ word) * PRIME;
        return lane ^ (lane >> 29);
    };
    // Four named lanes, not an array: kept in registers at every level of
    // optimisation, so the four chains run side by side.
    uint64_t lane0 = seed, lane1 = seed ^ 0x9E3779B97F4A7C15ull, lane2 = seed ^ 0xC2B2AE3D27D4EB4Full,
             lane3 = seed ^ 0x165667B19E3779F9ull;
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        lane0 = step(lane0, bytes + i);
        lane1 = step(lane1, bytes + i + 8);
        lane2 = step(lane2, bytes + i + 16);
        lane3 = step(lane3, bytes + i + 24);
    }
    const uint64_t lane[4] = {lane0, lane1, lane2, lane3};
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

// A scope range's digest: the checksums of its pieces, chained.
class ScopeDigest {
public:
    void add(const char* bytes, size_t size) { value = checksum(bytes, size, value); }
    uint64_t value = 0x5CE0DEULL;
};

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

// The message for a journal that is kept and keeps its file read-only.
std::string keptBecause(const std::string& journalPath, const std::string& why, const std::string& realFilePath) {
    return journalPath + " " + why + ", so it cannot be put back safely; it is kept and " + realFilePath +
           " is opened read-only (move the journal away to edit the file)";
}

// What an exception out of reading a journal through says.
std::string failureOf(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "needs more memory than the process can have";
    return std::string("failed (") + error.what() + ")";
}

}  // namespace

// A journal as read from its file: the head whole, and an index of its
// changes (where each entry's digests and old bytes lie in the journal),
// never the old bytes themselves.
class EditJournal::Contents {
public:
    enum class Kind { None, Empty, Headed, Headless, Earlier, NotRegular, Damaged, Unreadable } kind = Kind::None;
    Owner owner;
    std::vector<Scope> scope;
    struct Entry {
        uint64_t offset;
        uint64_t length;
        uint64_t freshAt;  // in the journal: its page digests, then its old bytes
        uint64_t oldAt;
    };
    std::vector<Entry> entries;  // of the whole regions, in the order they were reserved
    // The first entry of each region a kill cut: where it would have
    // written first, with the digest of the new bytes of that first page.
    struct Cut {
        uint64_t offset;
        uint64_t length;
        uint64_t fresh;
    };
    std::vector<Cut> cut;
    std::string damage;  // what no kill can leave, for Damaged; why, for Unreadable

    explicit Contents(const std::string& journalPath);
    ~Contents() {
        if (fd != -1) ::close(fd);
    }
    Contents(const Contents&) = delete;
    Contents& operator=(const Contents&) = delete;

    bool read(uint64_t at, char* out, size_t size, std::string& failure) const {
        if (FileTransfer::readAt(fd, out, size, at)) return true;
        failure = "it could not be read through (" + FileTransfer::readFailure(errno) + ")";
        return false;
    }

private:
    void load(uint64_t size);
    // For a journal whose first page is empty: whether nothing but the rest
    // of a long head follows it (else it is marked damaged or unreadable).
    bool onlyHeadPastFirstPage(uint64_t size);
    void damaged(std::string why) {
        kind = Kind::Damaged;
        damage = std::move(why);
        entries.clear();
        cut.clear();
    }
    bool readOrFail(uint64_t at, char* out, size_t size) {
        if (read(at, out, size, damage)) return true;
        kind = Kind::Unreadable;
        return false;
    }
    int fd = -1;
};

EditJournal::Contents::Contents(const std::string& journalPath) {
    // Not blocking, and not through a link: a FIFO or a device put at the
    // path must not hold the opening (and the engine's lock) for ever.
    fd = ::open(journalPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd == -1) {
        if (errno == ENOENT) return;
        if (errno == ELOOP) {
            kind = Kind::NotRegular;
            return;
        }
        kind = Kind::Unreadable;
        damage = reason();
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        kind = Kind::Unreadable;
        damage = reason();
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        kind = Kind::NotRegular;
        return;
    }
    load(uint64_t(st.st_size));
}

bool EditJournal::Contents::onlyHeadPastFirstPage(uint64_t size) {
    if (size > LONGEST_HEAD || (size - HEAD_FIXED - 8) % SCOPE_SIZE != 0) {
        damaged("its first page is empty, yet it holds bytes past it that no head ends with");
        return false;
    }
    std::vector<char> page;
    for (uint64_t at = PAGE; at < size; at += PAGE) {
        page.resize(size_t(std::min<uint64_t>(size - at, PAGE)));
        if (!readOrFail(at, page.data(), page.size())) return false;
        // A region's first page is whole and matches its checksum; scope
        // ranges of a head match one by chance only.
        if (page.size() < REGION_HEAD || std::memcmp(page.data(), REGION_MAGIC, 4) != 0) continue;
        const uint64_t length = getLittle(page.data() + 4, 8);
        const uint64_t firstPage = std::min<uint64_t>(length, PAGE);
        if (firstPage >= REGION_HEAD && firstPage <= page.size() &&
            checksum(page.data() + REGION_HEAD, size_t(firstPage - REGION_HEAD), length) ==
                getLittle(page.data() + 12, 8)) {
            damaged("its first page is empty, yet it holds a change at byte " + std::to_string(at));
            return false;
        }
    }
    return true;
}

void EditJournal::Contents::load(uint64_t size) {
    // Made, and killed before its head was written (or before the first
    // page of a long head, which is written last): nothing of the file was
    // written under it.
    if (size == 0) {
        kind = Kind::Empty;
        return;
    }
    std::vector<char> page(size_t(std::min<uint64_t>(size, PAGE)));
    if (!readOrFail(0, page.data(), page.size())) return;
    if (allZero(page.data(), page.size())) {
        // The head is written before any change: past an empty first page a
        // kill leaves at most the rest of a head longer than a page (written
        // before its first page), never a change. A change there, or bytes
        // no head ends with, are damage: its changes may be in the file.
        if (size <= PAGE || onlyHeadPastFirstPage(size)) kind = Kind::Empty;
        return;
    }
    if (page.size() >= 4 && std::memcmp(page.data(), HEADLESS_MAGIC, 4) == 0) {
        kind = Kind::Headless;
        return;
    }
    for (const char* earlier : EARLIER_HEAD_MAGICS)
        if (page.size() >= 4 && std::memcmp(page.data(), earlier, 4) == 0) {
            kind = Kind::Earlier;
            return;
        }
    if (page.size() < HEAD_FIXED || std::memcmp(page.data(), HEAD_MAGIC, 4) != 0)
        return damaged("its head is cut short or is not a journal's head");
    const uint64_t headSize = getLittle(page.data() + 4, 8);
    const uint64_t ranges = getLittle(page.data() + 36, 8);
    if (ranges == 0 || ranges > LONGEST_HEAD / SCOPE_SIZE || headSize != HEAD_FIXED + ranges * SCOPE_SIZE + 8)
        return damaged("its head has a length no edit writes");
    // A head longer than a page has its first page written last: with that
    // page here, the whole head was written.
    if (headSize > size) return damaged("its head is cut short");
    std::vector<char> head(static_cast<size_t>(headSize));
    if (!readOrFail(0, head.data(), head.size())) return;
    if (checksum(head.data() + 4, head.size() - 12) != getLittle(head.data() + head.size() - 8, 8))
        return damaged("its head does not match its checksum");
    {
        const uint64_t padding = std::min<uint64_t>(alignUp(headSize), size) - headSize;
        std::vector<char> rest(static_cast<size_t>(padding));
        if (!readOrFail(headSize, rest.data(), rest.size())) return;
        if (!allZero(rest.data(), rest.size())) return damaged("bytes follow its head where none were written");
    }
    owner = {getLittle(head.data() + 12, 8), getLittle(head.data() + 20, 8), getLittle(head.data() + 28, 8)};
    scope.resize(size_t(ranges));
    for (size_t i = 0; i < scope.size(); ++i) {
        const char* at = head.data() + HEAD_FIXED + i * SCOPE_SIZE;
        scope[i] = {getLittle(at, 8), getLittle(at + 8, 8), getLittle(at + 16, 8)};
    }
    std::vector<char>().swap(head);

    // Regions lie one after the other as they were reserved, by jobs that
    // write side by side: one may be whole, cut by the kill, or not written
    // yet (zeros), in any order. Each is read alone.
    uint64_t wholeEnd = headSize;  // where the last whole region ends
    uint64_t at = alignUp(headSize);
    std::vector<char> region;
    while (at < size) {
        const uint64_t present = size - at;
        page.resize(size_t(std::min<uint64_t>(present, PAGE)));
        if (!readOrFail(at, page.data(), page.size())) return;
        if (allZero(page.data(), page.size())) {
            at += PAGE;
            continue;
        }
        const std::string where = " at byte " + std::to_string(at);
        if (present < REGION_HEAD || std::memcmp(page.data(), REGION_MAGIC, 4) != 0)
            return damaged("it holds bytes that are no entry" + where);
        const uint64_t length = getLittle(page.data() + 4, 8);
        if (length < REGION_HEAD + ENTRY_HEAD + 8 + 1 + REGION_TAIL || length > LONGEST_REGION)
            return damaged("an entry" + where + " has a length no edit writes");
        const uint64_t firstPage = std::min<uint64_t>(length, PAGE);
        if (present < firstPage) return damaged("it ends inside the first page of an entry" + where);
        if (checksum(page.data() + REGION_HEAD, size_t(firstPage - REGION_HEAD), length) !=
            getLittle(page.data() + 12, 8))
            return damaged("an entry" + where + " does not match its checksum");
        // The region and the rest of its place, up to the next page boundary.
        const uint64_t place = std::min<uint64_t>(alignUp(at + length), size) - at;
        region.resize(size_t(place));
        if (!readOrFail(at, region.data(), region.size())) return;
        const uint64_t tailAt = length - REGION_TAIL;
        const bool ended = place >= length && std::memcmp(region.data() + tailAt, REGION_END, 8) == 0 &&
                           checksum(region.data() + REGION_HEAD, size_t(tailAt - REGION_HEAD), length) ==
                               getLittle(region.data() + tailAt + 8, 8);
        if (!ended) {
            // Cut by the kill at a page boundary past its first page: from
            // there to the end of its place nothing was written (that is
            // where its end mark and checksum lie, whole or in part), and
            // neither was any of its bytes into the file.
            uint64_t cutAt = place;
            while (cutAt > PAGE) {
                const uint64_t pageStart = (cutAt - 1) / PAGE * PAGE;
                if (!allZero(region.data() + pageStart, size_t(cutAt - pageStart))) break;
                cutAt = pageStart;
            }
            if (cutAt >= length) return damaged("an entry" + where + " does not match its checksum");
            cut.push_back({getLittle(page.data() + REGION_HEAD, 8), getLittle(page.data() + REGION_HEAD + 8, 4),
                           getLittle(page.data() + REGION_HEAD + ENTRY_HEAD, 8)});
            at = alignUp(at + length);
            continue;
        }
        // Whole, and checked: its entries are what this engine wrote.
        uint64_t in = REGION_HEAD;
        while (in < tailAt) {
            if (tailAt - in < ENTRY_HEAD) return damaged("an entry" + where + " is not laid out as entries are");
            const uint64_t offset = getLittle(region.data() + in, 8);
            const uint64_t bytes = getLittle(region.data() + in + 8, 4);
            if (bytes == 0 || offset > UINT64_MAX - bytes || tailAt - in < entrySize(offset, bytes))
                return damaged("an entry" + where + " is not laid out as entries are");
            const uint64_t freshAt = at + in + ENTRY_HEAD;
            entries.push_back({offset, bytes, freshAt, freshAt + 8 * pagesOf(offset, bytes)});
            in += entrySize(offset, bytes);
        }
        if (!allZero(region.data() + length, size_t(place - length)))
            return damaged("bytes follow an entry" + where + " where none were written");
        wholeEnd = at + length;
        at = alignUp(at + length);
    }
    // A kill cuts a write at a page boundary; otherwise the journal ends
    // where its head or its last whole region does.
    if (size % PAGE != 0 && size != wholeEnd) return damaged("it is cut short");
    kind = Kind::Headed;
}

namespace {

// The entries of a journal by where they lie in the file, to find those
// over any range of it without going through them all.
template <class Entry>
class EntryIndex {
public:
    explicit EntryIndex(const std::vector<Entry>& entries) : entries(entries), order(entries.size()) {
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return entries[a].offset < entries[b].offset; });
        reach.resize(order.size());
        uint64_t furthest = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            furthest = std::max(furthest, entries[order[i]].offset + entries[order[i]].length);
            reach[i] = furthest;
        }
    }
    // The entries that overlap [low, high), newest first.
    std::vector<size_t> over(uint64_t low, uint64_t high) const {
        std::vector<size_t> found;
        size_t i = size_t(std::upper_bound(reach.begin(), reach.end(), low) - reach.begin());
        for (; i < order.size() && entries[order[i]].offset < high; ++i)
            if (entries[order[i]].offset + entries[order[i]].length > low) found.push_back(order[i]);
        std::sort(found.rbegin(), found.rend());
        return found;
    }
    const std::vector<size_t>& byOffset() const { return order; }

private:
    const std::vector<Entry>& entries;
    std::vector<size_t> order;   // entries by offset
    std::vector<uint64_t> reach;  // the furthest end of the entries up to each in `order`
};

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
    for (uint64_t done = 0; done < length; done += piece.size()) {
        piece.resize(size_t(std::min<uint64_t>(length - done, DIGEST_PIECE)));
        if (!FileTransfer::readAt(fileDescriptor, piece.data(), piece.size(), offset + done)) {
            failure = FileTransfer::readFailure(errno);
            return false;
        }
        chain.add(piece.data(), piece.size());
    }
    digest = chain.value;
    return true;
}

void EditJournal::setScope(std::vector<Scope> declared) {
    if (descriptor == -1) scope = std::move(declared);
}

bool EditJournal::reserve(int fileDescriptor, const Range* ranges, int count, uint64_t& at) {
    if (descriptor == -1) {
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
            finish();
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
    if (!FileTransfer::writeAt(descriptor, region.data(), region.size(), at)) {
        printError("The edit journal " + journalPath + " could not be written: " + reason());
        return false;
    }
    return true;
}

void EditJournal::finish() {
    std::vector<Scope>().swap(scope);
    if (descriptor == -1) return;
    removeName(journalPath, descriptor);
    ::close(descriptor);
    descriptor = -1;
}

bool EditJournal::putBack(int fileDescriptor) {
    if (descriptor == -1) return true;
    std::string failure;
    bool back = false;
    try {
        const Contents contents(journalPath);
        failure = contents.damage;
        back = contents.kind == Contents::Kind::Headed && proves(fileDescriptor, contents, failure) &&
               writeBack(fileDescriptor, contents, failure);
        if (!back && failure.empty()) failure = "it is not a journal this engine wrote";
    } catch (const std::exception& error) {
        failure = "reading it through " + failureOf(error);
    }
    if (!back) {
        printError("The edit's journal " + journalPath + " cannot be put back: " + failure);
        std::vector<Scope>().swap(scope);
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
    struct stat st;
    if (::fstat(fileDescriptor, &st) != 0) {
        failure = reason();
        return false;
    }
    const uint64_t size = uint64_t(st.st_size);
    if (size != contents.owner.size) {
        failure = "the file's size is not the one its edit began with";
        return false;
    }
    const std::vector<Contents::Entry>& entries = contents.entries;
    const EntryIndex<Contents::Entry> index(entries);
    // Each page of each range holds its old bytes or the new ones. Ranges
    // that overlap (one node written twice in a call) are read together and
    // checked newest first, each over the bytes the later ones put back.
    const std::vector<size_t>& order = index.byOffset();
    std::vector<char> now, old, fresh;
    for (size_t first = 0; first < order.size();) {
        const uint64_t low = entries[order[first]].offset;
        uint64_t high = low + entries[order[first]].length;
        size_t last = first + 1;
        for (; last < order.size() && entries[order[last]].offset < high; ++last)
            high = std::max<uint64_t>(high, entries[order[last]].offset + entries[order[last]].length);
        if (high > size) {
            failure = "an entry lies past the end of the file";
            return false;
        }
        now.resize(size_t(high - low));
        if (!FileTransfer::readAt(fileDescriptor, now.data(), now.size(), low)) {
            failure = FileTransfer::readFailure(errno);
            return false;
        }
        std::vector<size_t> group(order.begin() + std::ptrdiff_t(first), order.begin() + std::ptrdiff_t(last));
        std::sort(group.rbegin(), group.rend());
        for (size_t i : group) {
            const Contents::Entry& entry = entries[i];
            old.resize(size_t(entry.length));
            fresh.resize(size_t(8 * pagesOf(entry.offset, entry.length)));
            if (!contents.read(entry.freshAt, fresh.data(), fresh.size(), failure) ||
                !contents.read(entry.oldAt, old.data(), old.size(), failure))
                return false;
            char* view = now.data() + (entry.offset - low);
            for (uint64_t page = 0; page < fresh.size() / 8; ++page) {
                uint64_t from, to;
                pagePart(entry.offset, entry.length, page, from, to);
                const size_t part = size_t(to - from);
                if (std::memcmp(view + from, old.data() + from, part) == 0 ||
                    checksum(view + from, part) == getLittle(fresh.data() + 8 * page, 8))
                    continue;
                failure = "the file's bytes at byte " + std::to_string(entry.offset + from) +
                          " are neither those the edit found nor those it wrote";
                return false;
            }
            std::memcpy(view, old.data(), old.size());
        }
        first = last;
    }
    // Every byte the call may have changed, with the journal's old bytes
    // laid over it (the oldest last), is what it was when the call began: a
    // change that reached the file but not the journal, or the journal of
    // another state of the file, shows here.
    std::vector<char> piece;
    for (const Scope& range : contents.scope) {
        if (range.length > size || range.offset > size - range.length) {
            failure = "the bytes its edit may change lie past the end of the file";
            return false;
        }
        ScopeDigest chain;
        for (uint64_t done = 0; done < range.length; done += piece.size()) {
            const uint64_t low = range.offset + done;
            piece.resize(size_t(std::min<uint64_t>(range.length - done, DIGEST_PIECE)));
            const uint64_t high = low + piece.size();
            if (!FileTransfer::readAt(fileDescriptor, piece.data(), piece.size(), low)) {
                failure = FileTransfer::readFailure(errno);
                return false;
            }
            for (size_t i : index.over(low, high)) {
                const Contents::Entry& entry = entries[i];
                const uint64_t from = std::max(low, entry.offset);
                const uint64_t to = std::min(high, entry.offset + entry.length);
                if (!contents.read(entry.oldAt + (from - entry.offset), piece.data() + (from - low), size_t(to - from),
                                   failure))
                    return false;
            }
            chain.add(piece.data(), piece.size());
        }
        if (chain.value != range.digest) {
            failure = range.offset == 0
                          ? "its header and node table, with the journal put back, are not those its edit began with"
                          : "the file's bytes at byte " + std::to_string(range.offset) +
                                ", which its edit may have changed, are not those the edit began with, with the "
                                "journal put back";
            return false;
        }
    }
    return true;
}

bool EditJournal::eachOld(const Contents& contents,
                          const std::function<bool(uint64_t offset, const char* bytes, size_t size)>& put,
                          std::string& failure) {
    std::vector<char> old;
    for (auto it = contents.entries.rbegin(); it != contents.entries.rend(); ++it) {
        old.resize(size_t(it->length));
        if (!contents.read(it->oldAt, old.data(), old.size(), failure) || !put(it->offset, old.data(), old.size()))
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

bool EditJournal::writeBack(int fileDescriptor, const Contents& contents, std::string& failure) {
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
            if (FileTransfer::readAt(fileDescriptor, now.data(), size, offset))
                differingRange(bytes, now.data(), size, first, last);
            if (first == last || FileTransfer::writeAt(fileDescriptor, bytes + first, last - first, offset + first))
                return true;
            failure = "a range could not be written back (" + reason() + ")";
            printError("An edit could not be undone from its journal: " + reason());
            return false;
        },
        failure);
}

bool EditJournal::removed(const std::string& journalPath, const std::string& realFilePath, const std::string& what) {
    if (::unlink(journalPath.c_str()) == 0 || errno == ENOENT) return true;
    printMessage("The journal " + journalPath + " of " + what + " could not be removed (" + reason() +
                 "); it is kept and " + realFilePath + " is opened read-only (remove the journal to edit the file)");
    return false;
}

EditJournal::Found EditJournal::recover(int fileDescriptor, const std::string& realFilePath) {
    const std::string path = pathFor(realFilePath);
    try {
        const Contents contents(path);
        std::string failure;
        switch (contents.kind) {
            case Contents::Kind::None:
                return Found::Nothing;
            case Contents::Kind::Empty:
                return removed(path, realFilePath, "an edit killed before its first change") ? Found::Nothing
                                                                                              : Found::Unusable;
            case Contents::Kind::Unreadable:
                printError("The journal of an interrupted edit of " + realFilePath +
                           " could not be read; it is kept and the file is opened read-only: " + contents.damage);
                return Found::Unusable;
            case Contents::Kind::NotRegular:
                printMessage(keptBecause(path, "is not a regular file", realFilePath));
                return Found::Unusable;
            case Contents::Kind::Headless:
                printMessage(keptBecause(path, "does not name the file it belongs to", realFilePath));
                return Found::Unusable;
            case Contents::Kind::Earlier:
                printMessage(keptBecause(
                    path, "was written by an earlier version and holds no proof of every byte its edit may have changed",
                    realFilePath));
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
        if (contents.entries.empty()) return Found::Nothing;
        printMessage("Undid an edit of " + realFilePath + " that was interrupted (" +
                     std::to_string(contents.entries.size()) + " journal entries)");
        return Found::Undone;
    } catch (const std::exception& error) {
        // Whatever was put back so far is proven old bytes: the journal
        // still proves, and the next opening finishes the work.
        printMessage(keptBecause(path, "could not be checked and put back: reading it through " + failureOf(error),
                                 realFilePath));
        return Found::Unusable;
    }
}

void EditJournal::viewBefore(int fileDescriptor, const std::string& realFilePath, const std::function<bool()>& begin,
                             const std::function<void(uint64_t offset, const char* bytes, size_t size)>& put) {
    const std::string path = pathFor(realFilePath);
    try {
        const Contents contents(path);
        std::string failure;
        if (contents.kind != Contents::Kind::Headed || contents.entries.empty() ||
            !proves(fileDescriptor, contents, failure) || !begin())
            return;
        eachOld(
            contents,
            [&put](uint64_t offset, const char* bytes, size_t size) {
                put(offset, bytes, size);
                return true;
            },
            failure);
    } catch (const std::exception& error) {
        printMessage("The journal " + path + " of an unfinished edit of " + realFilePath +
                     " could not be read: reading it through " + failureOf(error) + "; the file is shown as it is");
    }
}
