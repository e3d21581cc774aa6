#pragma once
// The layout of an edit journal on disk (EditJournal writes it,
// JournalContents reads it), all little-endian.
//
// A head that names the file the journal belongs to and the call's scope:
// "KJF4", the head's length (8), device (8), inode (8), file size (8), the
// number of scope ranges (8), then for each scope range its offset (8),
// length (8) and a digest (8) of its bytes as they were when the edit call
// began, and a checksum of the head (8); the rest of its last page stays
// empty. The first scope range is the header and node table; the others are
// every byte the call declared it may change (the data of the nodes it is to
// change, or the part of it the call can change: the records a version-17
// deletion moves). A head
// longer than a page is written in two writes, its first page last, so that
// a first page that holds a head has the whole head behind it. Then one
// region for each change a job reserved, each starting on a 4096-byte
// boundary of the journal and written by one write: "KJR1", the region's
// length (8), a checksum (8) of that length and the rest of the region's
// first page; then its entries: the file offset (8), the length (4), for
// each 4096-byte page of the file the range touches a digest (8) of the
// bytes the edit writes there, and the old bytes; last "KJRWHOLE" and a
// checksum (8) of the length and every entry.
//
// Why so: a kill stops a write only at a page boundary, keeping what went
// before it. A region's first page is therefore written whole or not at
// all, so its length is always known; a region cut by a kill has, from some
// page boundary past its first page to the end of its place, nothing (its
// end mark and checksum may lie on both sides of that boundary), and none
// of its bytes went into the file; a region never written (another job's,
// reserved but not yet written when the kill came) is zeros; and the
// journal ends on a page boundary or where a whole region ends. A write
// into the file is cut at a page boundary too, so each page of an entry's
// range holds either its old bytes or the bytes the digest names.
//
// Threads: constants and functions of their arguments alone; any thread.

#include <cstddef>
#include <cstdint>

namespace JournalFormat {

inline constexpr char HEAD_MAGIC[4] = {'K', 'J', 'F', '4'};
// No proof of the call's whole scope (KJF3), or none of the bytes an edit
// wrote either (KJF2).
inline constexpr char EARLIER_HEAD_MAGICS[2][4] = {{'K', 'J', 'F', '3'}, {'K', 'J', 'F', '2'}};
inline constexpr char HEADLESS_MAGIC[4] = {'K', 'J', 'E', '1'};  // an entry of the journals without a head
inline constexpr char REGION_MAGIC[4] = {'K', 'J', 'R', '1'};
inline constexpr char REGION_END[8] = {'K', 'J', 'R', 'W', 'H', 'O', 'L', 'E'};
inline constexpr size_t HEAD_FIXED = 4 + 8 + 3 * 8 + 8;
inline constexpr size_t SCOPE_SIZE = 3 * 8;
inline constexpr uint64_t PAGE = 4096;  // what a kill cuts a write at (or a multiple of it)
inline constexpr size_t REGION_HEAD = 4 + 8 + 8;
inline constexpr size_t REGION_TAIL = 8 + 8;
inline constexpr size_t ENTRY_HEAD = 8 + 4;
// A region's length is checked against this before anything is read by it:
// no change of one job comes near it.
inline constexpr uint64_t LONGEST_REGION = uint64_t(1) << 40;
// Nor does a head: a scope range for each node of the largest cloud.
inline constexpr uint64_t LONGEST_HEAD = uint64_t(1) << 36;
// Scope ranges are digested in pieces of this size: the header and node
// table of a large cloud need not be held whole.
inline constexpr size_t DIGEST_PIECE = size_t(1) << 22;
// And read in parts of this size (a multiple of 32), which stay in the
// cache between the read and the checksum.
inline constexpr size_t DIGEST_PART = size_t(1) << 16;

// The checksum of a head, a region or a page of new bytes, chained from
// seed; the same value wherever it is computed.
uint64_t checksum(const char* bytes, size_t size, uint64_t seed = 1469598103934665603ull);

// checksum of one piece fed in parts, so that a large piece is read in
// parts that stay in the cache: every part but the last is a multiple of 32
// bytes long, and the last stays readable until value.
class PieceChecksum {
public:
    explicit PieceChecksum(uint64_t seed);
    void add(const char* bytes, size_t size);
    uint64_t value() const;

private:
    uint64_t seed;
    uint64_t lane0, lane1, lane2, lane3;
    uint64_t total = 0;
    const char* tail = nullptr;  // the last part's bytes past its last whole 32
    size_t tailSize = 0;
};

// A scope range's digest: the checksums of its pieces, chained.
class ScopeDigest {
public:
    void add(const char* bytes, size_t size) { value = checksum(bytes, size, value); }
    uint64_t value = 0x5CE0DEULL;
};

void putLittle(char* out, uint64_t value, int bytes);
uint64_t getLittle(const char* in, int bytes);
uint64_t alignUp(uint64_t at);
// Pages of the file that [offset, offset + length) touches.
uint64_t pagesOf(uint64_t offset, uint64_t length);
// The bytes an entry of a range takes in a region.
uint64_t entrySize(uint64_t offset, uint64_t length);
// The part of a page of the file's range [offset, offset + length) that
// page index `page` of the range covers, as offsets into the range.
void pagePart(uint64_t offset, uint64_t length, uint64_t page, uint64_t& from, uint64_t& to);
bool allZero(const char* bytes, size_t size);

}  // namespace JournalFormat
