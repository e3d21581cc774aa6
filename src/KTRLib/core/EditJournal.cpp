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

constexpr char MAGIC[4] = {'K', 'J', 'E', '1'};
constexpr size_t ENTRY_HEAD = 4 + 8 + 4;
constexpr size_t ENTRY_TAIL = 8;

// FNV-1a over 8-byte words (then the tail bytes): only a torn or stale
// entry has to be told from a whole one, and a word at a time keeps the
// checksum far below the cost of writing the bytes.
uint64_t checksum(const char* bytes, size_t size) {
    uint64_t hash = 1469598103934665603ull;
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

void putLittle(std::vector<char>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

uint64_t getLittle(const char* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

std::string reason() { return std::strerror(errno); }

}  // namespace

std::string EditJournal::pathFor(const std::string& filePath) { return filePath + "-journal"; }

EditJournal::EditJournal(std::string filePath) : journalPath(pathFor(filePath)) {}

EditJournal::~EditJournal() {
    if (descriptor != -1) ::close(descriptor);
}

bool EditJournal::prepare(int fileDescriptor, const Range* ranges, int count, Unit& unit) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += ENTRY_HEAD + ranges[i].length + ENTRY_TAIL;
    std::vector<char>& out = unit.bytes;
    out.clear();
    out.reserve(total);
    unit.kept.clear();
    for (int i = 0; i < count; ++i) {
        const size_t start = out.size();
        out.insert(out.end(), MAGIC, MAGIC + 4);
        putLittle(out, ranges[i].offset, 8);
        putLittle(out, ranges[i].length, 4);
        out.resize(out.size() + ranges[i].length);
        if (!FileTransfer::readAt(fileDescriptor, out.data() + start + ENTRY_HEAD, ranges[i].length, ranges[i].offset)) {
            printError("The bytes an edit would change could not be read: " + reason());
            return false;
        }
        putLittle(out, checksum(out.data() + start + 4, out.size() - start - 4), 8);
        unit.kept.push_back({ranges[i].offset, start + ENTRY_HEAD, ranges[i].length});
    }
    return true;
}

bool EditJournal::append(const Unit& unit) {
    if (descriptor == -1) {
        descriptor = ::open(journalPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (descriptor == -1) {
            printError("The edit journal " + journalPath + " could not be created: " + reason());
            return false;
        }
    }
    // Written, not synced: the page cache keeps the order of these writes
    // against the in-place ones for every process that reads the file, and
    // a killed process loses neither. A sync per node would cost a disk
    // flush for every node of an edit; the file is synced once per call.
    if (!FileTransfer::writeAll(descriptor, unit.bytes.data(), unit.bytes.size())) {
        printError("The edit journal " + journalPath + " could not be written: " + reason());
        return false;
    }
    return true;
}

bool EditJournal::finish(int fileDescriptor) {
    if (descriptor == -1) return true;
    const bool synced = ::fdatasync(fileDescriptor) == 0;
    if (!synced) printError("An edited file could not be synced, its journal stays: " + reason());
    ::close(descriptor);
    descriptor = -1;
    if (synced) ::unlink(journalPath.c_str());
    return synced;
}

void EditJournal::abandon() {
    if (descriptor != -1) ::close(descriptor);
    descriptor = -1;
}

std::vector<EditJournal::Entry> EditJournal::read(const std::string& filePath, bool* readable) {
    std::vector<Entry> entries;
    if (readable != nullptr) *readable = true;
    const int fd = ::open(pathFor(filePath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        if (readable != nullptr) *readable = errno == ENOENT;
        return entries;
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
        if (readable != nullptr) *readable = false;
        return entries;
    }
    size_t at = 0;
    // Entries are whole or torn; a torn one is the last one written, and
    // nothing after it counts.
    while (all.size() - at >= ENTRY_HEAD + ENTRY_TAIL && std::memcmp(all.data() + at, MAGIC, 4) == 0) {
        const uint64_t length = getLittle(all.data() + at + 12, 4);
        if (all.size() - at - ENTRY_HEAD - ENTRY_TAIL < length) break;
        const char* body = all.data() + at + 4;
        const uint64_t sum = getLittle(all.data() + at + ENTRY_HEAD + length, 8);
        if (checksum(body, ENTRY_HEAD - 4 + length) != sum) break;
        Entry entry;
        entry.offset = getLittle(all.data() + at + 4, 8);
        entry.bytes.assign(all.data() + at + ENTRY_HEAD, all.data() + at + ENTRY_HEAD + length);
        entries.push_back(std::move(entry));
        at += ENTRY_HEAD + length + ENTRY_TAIL;
    }
    return entries;
}

bool EditJournal::replay(int fileDescriptor, const std::string& filePath) {
    const std::string path = pathFor(filePath);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return true;
    bool readable = true;
    const std::vector<Entry> entries = read(filePath, &readable);
    // Without all of its entries the edit cannot be undone: the journal
    // stays for an opening that can read it.
    if (!readable) {
        printError("The journal of an interrupted edit of " + filePath + " could not be read: " + reason());
        return false;
    }
    // Newest first: a range kept twice ends with its oldest bytes.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!FileTransfer::writeAt(fileDescriptor, it->bytes.data(), it->bytes.size(), it->offset)) {
            printError("An interrupted edit of " + filePath + " could not be undone from its journal: " + reason());
            return false;
        }
    }
    if (::fdatasync(fileDescriptor) != 0) {
        printError("An interrupted edit of " + filePath + " could not be undone from its journal: " + reason());
        return false;
    }
    ::unlink(path.c_str());
    if (!entries.empty())
        printMessage("Undid an edit of " + filePath + " that was interrupted (" + std::to_string(entries.size()) +
                     " journal entries)");
    return true;
}
