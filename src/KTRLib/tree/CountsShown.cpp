/*
 * Keeps a thread-local table for each host thread, keyed by each opening's serial, of the node
 * counts that thread last read. note and noteTree fill the table and lastRead answers from it.
 * Each table also holds a weak copy of its opening's token, so the tables of closed openings can
 * be found and pruned.
 */
#include "tree/CountsShown.h"

#include <atomic>
#include <unordered_map>
#include <vector>

namespace {

// Each opening takes the next serial, so a new opening never picks up the table of a closed one.
std::atomic<uint64_t> nextSerial{1};

struct ThreadCounts {
    std::weak_ptr<const bool> alive;
    std::vector<int32_t> counts;  // -1: not read by this thread
};

// Owned by one host thread: only it notes and reads its counts.
thread_local std::unordered_map<uint64_t, ThreadCounts> countsByOpening;

}  // namespace

CountsShown::CountsShown(size_t nodeCount)
    : serial(nextSerial.fetch_add(1)), nodeCount(nodeCount), alive(std::make_shared<const bool>(true)) {}

namespace {

std::vector<int32_t>& countsOf(uint64_t serial, size_t nodeCount, const std::shared_ptr<const bool>& alive) {
    const auto found = countsByOpening.find(serial);
    if (found != countsByOpening.end()) return found->second.counts;
    // Pruning runs only when this thread first needs a table for an unseen serial, so an expired
    // opening's counts stay until then.
    for (auto it = countsByOpening.begin(); it != countsByOpening.end();)
        it = it->second.alive.expired() ? countsByOpening.erase(it) : std::next(it);
    ThreadCounts& made = countsByOpening[serial];
    made.alive = alive;
    // Every node starts unread: for nodeCount 3 the table is {-1, -1, -1}.
    made.counts.assign(nodeCount, -1);
    return made.counts;
}

}  // namespace

void CountsShown::note(size_t index, int count) {
    if (index >= nodeCount) return;
    countsOf(serial, nodeCount, alive)[index] = count;
}

void CountsShown::noteTree(const char* structure) {
    std::vector<int32_t>& counts = countsOf(serial, nodeCount, alive);
    for (size_t i = 0; i < nodeCount; ++i) {
        const auto* record = reinterpret_cast<const unsigned char*>(structure) + 3 * i;
        // The count is read low byte first: a record {any, 0x34, 0x12} gives 0x1234 = 4660.
        counts[i] = int32_t(record[1]) | int32_t(record[2]) << 8;
    }
}

int CountsShown::lastRead(size_t index) const {
    const auto found = countsByOpening.find(serial);
    // This is also -1 when the thread has noted nothing in this opening, because lastRead never
    // creates a table.
    if (found == countsByOpening.end() || index >= found->second.counts.size()) return -1;
    return found->second.counts[index];
}
