#pragma once
// A journal as read from its file (see JournalFormat): the head whole, and
// an index of its changes (where each entry's digests and old bytes lie in
// the journal), never the old bytes themselves, so that memory follows the
// head and the largest change, not the journal. Reading never writes or
// removes it; what it is (Kind) says whether it may be proven and put back.
//
// Threads: made and read by one thread; its caller holds the file it
// belongs to so that no edit of it runs (the edit lock, or a reader's look
// without an editor).

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/EditJournal.h"

class JournalContents {
public:
    enum class Kind { None, Empty, Headed, Headless, Earlier, NotRegular, Damaged, Unreadable } kind = Kind::None;
    EditJournal::Owner owner;
    std::vector<EditJournal::Scope> scope;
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

    explicit JournalContents(const std::string& journalPath);
    ~JournalContents();
    JournalContents(const JournalContents&) = delete;
    JournalContents& operator=(const JournalContents&) = delete;

    // What an exception out of reading a journal through says.
    static std::string failureOf(const std::exception& error);

    // Reads bytes of the journal; false, failure saying why, when it cannot.
    bool read(uint64_t at, char* out, size_t size, std::string& failure) const;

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
