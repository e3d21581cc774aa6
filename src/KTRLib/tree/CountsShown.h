#pragma once
// The node counts each host thread last read in one opening
// (getTreeStructure, getNodePointCount): the bound on the points and
// selection marks getNodePoints and getNodeSelections write for that
// thread, which sized its buffers from what it read, whatever counts other
// host threads read in between.
//
// Threads: each thread's counts are its own (thread-local, keyed by the
// opening), so noting and reading them takes no lock. A thread's counts of
// an opening live until the thread ends; those of closed openings are
// dropped when the thread next notes a count in a new opening.

#include <cstddef>
#include <cstdint>
#include <memory>

class CountsShown {
public:
    explicit CountsShown(size_t nodeCount);
    CountsShown(const CountsShown&) = delete;
    CountsShown& operator=(const CountsShown&) = delete;

    // The calling thread read count for the node at this pre-order index.
    void note(size_t index, int count);
    // The calling thread read every node's count from this tree structure
    // (3 bytes per node, the count in the last two, low byte first).
    void noteTree(const char* structure);
    // The count the calling thread last read for the node, or -1 when it
    // has read none in this opening.
    int lastRead(size_t index) const;

private:
    const uint64_t serial;
    const size_t nodeCount;
    // Lives as long as the opening: a thread's counts of an opening whose
    // token has expired are dropped.
    const std::shared_ptr<const bool> alive;
};
