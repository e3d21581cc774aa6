#include "core/JournalContents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/FileTransfer.h"
#include "core/JournalFormat.h"

using namespace JournalFormat;

std::string JournalContents::failureOf(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "needs more memory than the process can have";
    return std::string("failed (") + error.what() + ")";
}

JournalContents::~JournalContents() {
    if (fd != -1) ::close(fd);
}

bool JournalContents::read(uint64_t at, char* out, size_t size, std::string& failure) const {
    if (FileTransfer::readAt(fd, out, size, at)) return true;
    failure = "it could not be read through (" + FileTransfer::readFailure(errno) + ")";
    return false;
}

JournalContents::JournalContents(const std::string& journalPath) {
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
        damage = std::strerror(errno);
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        kind = Kind::Unreadable;
        damage = std::strerror(errno);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        kind = Kind::NotRegular;
        return;
    }
    load(uint64_t(st.st_size));
}

bool JournalContents::onlyHeadPastFirstPage(uint64_t size) {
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

void JournalContents::load(uint64_t size) {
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
