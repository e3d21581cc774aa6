#include "core/JournalProof.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/FileTransfer.h"
#include "core/JournalContents.h"
#include "core/JournalFormat.h"

using namespace JournalFormat;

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

bool JournalProof::proves(int fileDescriptor, const JournalContents& contents, std::string& failure) {
    // A region the kill cut was written before any of its bytes went into
    // the file, and the first of them is its first entry's first page.
    for (const JournalContents::Cut& cut : contents.cut) {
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
        failure = std::strerror(errno);
        return false;
    }
    const uint64_t size = uint64_t(st.st_size);
    if (size != contents.owner.size) {
        failure = "the file's size is not the one its edit began with";
        return false;
    }
    const std::vector<JournalContents::Entry>& entries = contents.entries;
    const EntryIndex<JournalContents::Entry> index(entries);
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
            const JournalContents::Entry& entry = entries[i];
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
    for (const EditJournal::Scope& range : contents.scope) {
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
                const JournalContents::Entry& entry = entries[i];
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
