#pragma once
// The buffers a host sizes from a node's point count (points, attributes
// and selection marks), each followed by guard bytes: room for `room`
// points past the count, filled with a pattern, so that a call that writes
// past the count is seen, and writes into the test's own memory.

#include <vector>

class GuardedNodeBuffers {
public:
    GuardedNodeBuffers(int count, int room);
    int count() const { return points; }
    double* xyz() { return xyzBuffer.data(); }
    unsigned char* attributes() { return attributeBuffer.data(); }
    // Zero up to the count, as a host clears its map of marks.
    char* marks() { return markBuffer.data(); }
    // Whether every byte past the count is as it was made.
    bool guardsIntact() const;

private:
    int points;
    std::vector<double> xyzBuffer;
    std::vector<unsigned char> attributeBuffer;
    std::vector<char> markBuffer;
};
