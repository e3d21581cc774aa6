#include "core/EditJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/FileTransfer.h"
#include "core/Message.h"

namespace {

constexpr char HEAD_MAGIC[4] = {'K', 'J', 'F', '2'};
constexpr char OLD_MAGIC[4] = {'K', 'J', 'E', '1'};  // entries; alone, the head-less journals
constexpr size_t HEAD_SIZE = 4 + 5 * 8 + 8;
constexpr size_t ENTRY_HEAD = 4 + 8 + 4;
constexpr size_t ENTRY_TAIL = 8;

// FNV-1a over 8-byte words (then the tail bytes): only a torn, stale or
// foreign journal has to be told from a whole one, and a word at a time
// keeps the checksum far below the cost of writing the bytes.
uint64_t checksum(const char* bytes, size_t size, uint64_t hash = 1469598103934665603ull) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * 1099511628211ull;
        hash ^= hash >> 29;
    }
    for (; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
    return hash;
}

void putLittle(char* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = char((value >> (8 * i)) & 0xFF);
}

uint64_t getLittle(const char* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

std::string reason() { return std::strerror(errno); }

// The digest of covered bytes from the start of the file, after `entries`
// (oldest first) are put back over them in memory: what they were when the
// edit began, for a journal of this file.
bool digestBefore(int fd, uint64_t covered, const std::vector<EditJournal::Entry>& entries, uint64_t& digest) {
    if (covered > (uint64_t(1) << 32)) return false;
    std::vector<char> bytes(covered);
    if (!FileTransfer::readAt(fd, bytes.data(), bytes.size(), 0)) return false;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->offset >= covered) continue;
        const size_t length = size_t(std::min<uint64_t>(it->bytes.size(), covered - it->offset));
        std::memcpy(bytes.data() + it->offset, it->bytes.data(), length);
    }
    digest = checksum(bytes.data(), bytes.size());
    return true;
}

}  // namespace

struct EditJournal::Contents {
    enum class Kind { None, Empty, Headed, Headless, Unreadable } kind = Kind::None;
    Owner owner;
    std::vector<Entry> entries;
};

std::string EditJournal::pathFor(const std::string& realFilePath) { return realFilePath + "-journal"; }

EditJournal::EditJournal(std::string realFilePath, uint64_t covered)
    : journalPath(pathFor(realFilePath)), covered(covered) {}

EditJournal::~EditJournal() {
    if (descriptor != -1) ::close(descriptor);
}

bool EditJournal::ownerOf(int fileDescriptor, uint64_t covered, Owner& owner) {
    struct stat st;
    if (::fstat(fileDescriptor, &st) != 0) return false;
    owner.device = uint64_t(st.st_dev);
    owner.inode = uint64_t(st.st_ino);
    owner.size = uint64_t(st.st_size);
    owner.covered = std::min<uint64_t>(covered, owner.size);
    return digestBefore(fileDescriptor, owner.covered, {}, owner.digest);
}

bool EditJournal::reserve(int fileDescriptor, const Range* ranges, int count, uint64_t& at) {
    if (descriptor == -1) {
        Owner owner;
        if (!ownerOf(fileDescriptor, covered, owner)) {
            printError("The edit journal " + journalPath + " could not name its file: " + FileTransfer::readFailure());
            return false;
        }
        // A journal still at the path can only be another file's (this
        // file's own was put back when it was opened): its name goes, so
        // that this edit never writes into a journal another opening holds.
        ::unlink(journalPath.c_str());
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
        end = HEAD_SIZE;
    }
    at = end;
    for (int i = 0; i < count; ++i) end += ENTRY_HEAD + ranges[i].length + ENTRY_TAIL;
    return true;
}

bool EditJournal::write(uint64_t at, const Range* ranges, int count) {
    // Written, not synced: the page cache keeps the order of these writes
    // against the in-place ones for every process that reads the file, and
    // a killed process loses neither. The old bytes are the ones the caller
    // read to make its change: nothing is read twice.
    for (int i = 0; i < count; ++i) {
        char head[ENTRY_HEAD];
        std::memcpy(head, OLD_MAGIC, 4);
        putLittle(head + 4, ranges[i].offset, 8);
        putLittle(head + 12, ranges[i].length, 4);
        char tail[ENTRY_TAIL];
        putLittle(tail, checksum(ranges[i].old, ranges[i].length, checksum(head + 4, ENTRY_HEAD - 4)), 8);
        if (!FileTransfer::writeAt(descriptor, head, ENTRY_HEAD, at) ||
            !FileTransfer::writeAt(descriptor, ranges[i].old, ranges[i].length, at + ENTRY_HEAD) ||
            !FileTransfer::writeAt(descriptor, tail, ENTRY_TAIL, at + ENTRY_HEAD + ranges[i].length)) {
            printError("The edit journal " + journalPath + " could not be written: " + reason());
            return false;
        }
        at += ENTRY_HEAD + ranges[i].length + ENTRY_TAIL;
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
    if (contents.kind != Contents::Kind::Headed || !writeBack(fileDescriptor, contents.entries)) {
        ::close(descriptor);
        descriptor = -1;
        return false;
    }
    finish();
    return true;
}

void EditJournal::removeName(const std::string& journalPath, int journalDescriptor) {
    struct stat named, own;
    if (::stat(journalPath.c_str(), &named) != 0 || ::fstat(journalDescriptor, &own) != 0) return;
    if (named.st_dev == own.st_dev && named.st_ino == own.st_ino) ::unlink(journalPath.c_str());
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
    // A head is written whole before the first entry: a journal that ends
    // inside a head of its own kind held no change yet.
    const size_t prefix = std::min<size_t>(all.size(), 4);
    // An empty journal (a kill before its head was written) holds no
    // bytes to compare, and no pointer to compare them at.
    const bool headed = prefix == 0 || std::memcmp(all.data(), HEAD_MAGIC, prefix) == 0;
    if (headed && (all.size() < HEAD_SIZE || checksum(all.data() + 4, 40) != getLittle(all.data() + 44, 8))) {
        contents.kind = Contents::Kind::Empty;
        return contents;
    }
    if (!headed) {
        contents.kind = std::memcmp(all.data(), OLD_MAGIC, prefix) == 0 && all.size() < ENTRY_HEAD + ENTRY_TAIL
                            ? Contents::Kind::Empty
                            : Contents::Kind::Headless;
        return contents;
    }
    contents.kind = Contents::Kind::Headed;
    const char* head = all.data();
    contents.owner = {getLittle(head + 4, 8), getLittle(head + 12, 8), getLittle(head + 20, 8),
                      getLittle(head + 28, 8), getLittle(head + 36, 8)};
    size_t at = HEAD_SIZE;
    // Entries are written side by side by several jobs at once, each into
    // the place it reserved, so a kill can leave a torn or unwritten one
    // (zeros) before whole ones. A torn entry was never followed by its
    // in-place write: it is skipped, and the next whole one looked for.
    while (all.size() - at >= ENTRY_HEAD + ENTRY_TAIL) {
        const uint64_t length = getLittle(all.data() + at + 12, 4);
        const char* body = all.data() + at + 4;
        if (std::memcmp(all.data() + at, OLD_MAGIC, 4) != 0 || all.size() - at - ENTRY_HEAD - ENTRY_TAIL < length ||
            checksum(body + ENTRY_HEAD - 4, length, checksum(body, ENTRY_HEAD - 4)) !=
                getLittle(all.data() + at + ENTRY_HEAD + length, 8)) {
            const void* next = std::memchr(all.data() + at + 1, OLD_MAGIC[0], all.size() - at - 1);
            if (next == nullptr) break;
            at = size_t(static_cast<const char*>(next) - all.data());
            continue;
        }
        Entry entry;
        entry.offset = getLittle(all.data() + at + 4, 8);
        entry.bytes.assign(all.data() + at + ENTRY_HEAD, all.data() + at + ENTRY_HEAD + length);
        contents.entries.push_back(std::move(entry));
        at += ENTRY_HEAD + length + ENTRY_TAIL;
    }
    return contents;
}

bool EditJournal::belongs(int fileDescriptor, const Contents& contents) {
    if (contents.kind != Contents::Kind::Headed) return false;
    const Owner& named = contents.owner;
    struct stat st;
    if (::fstat(fileDescriptor, &st) != 0 || uint64_t(st.st_dev) != named.device ||
        uint64_t(st.st_ino) != named.inode || uint64_t(st.st_size) != named.size || named.covered > named.size)
        return false;
    // The same inode number may be a later file at the same path; its header
    // and node table, with this journal put back, must be what the edit
    // began with.
    uint64_t digest = 0;
    return digestBefore(fileDescriptor, named.covered, contents.entries, digest) && digest == named.digest;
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
    switch (contents.kind) {
        case Contents::Kind::None:
            return Found::Nothing;
        case Contents::Kind::Empty:
            // Made, but nothing of the file was written after it.
            ::unlink(path.c_str());
            return Found::Nothing;
        case Contents::Kind::Unreadable:
            printError("The journal of an interrupted edit of " + realFilePath +
                       " could not be read; it is kept and the file is opened read-only: " + reason());
            return Found::Unusable;
        case Contents::Kind::Headless:
            printMessage(path + " does not name the file it belongs to, so it cannot be put back safely; it is kept and " +
                         realFilePath + " is opened read-only (move the journal away to edit the file)");
            return Found::Unusable;
        case Contents::Kind::Headed:
            break;
    }
    if (!belongs(fileDescriptor, contents)) {
        printMessage(path + " belongs to another file and is not used; " + realFilePath +
                     " is opened as it is, and its next edit replaces that journal");
        return Found::Foreign;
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
    if (!belongs(fileDescriptor, contents)) return {};
    return std::move(contents.entries);
}
