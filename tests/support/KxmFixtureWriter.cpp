/*
 * Builds version-90 voxel model bytes in memory from nodes appended in pre-order: each node adds
 * two structure bits and each leaf also queues its three colour bytes. bytes() packs the bits,
 * adds the colours when coloured, and puts the header from KtrFixtureWriter in front, filling in
 * any count left unset.
 */
#include "support/KxmFixtureWriter.h"

#include <algorithm>

KxmFixtureWriter::KxmFixtureWriter() { header_.version = 90; }

int KxmFixtureWriter::addNode(bool lower, bool upper) {
    bits_.push_back(uint8_t((lower ? 1 : 0) | (upper ? 2 : 0)));
    return nodeCount() - 1;
}

int KxmFixtureWriter::addLeaf(std::array<uint8_t, 3> colour) {
    leafColours_.push_back(colour);
    return addNode(false, false);
}

namespace {

void addHeapNode(KxmFixtureWriter& w, long k, long total) {
    // Heap children of k exist only while their numbers stay within total, so a node with neither
    // child is a leaf.
    const bool lower = 2 * k <= total, upper = 2 * k + 1 <= total;
    if (!lower && !upper) {
        // Colours wrap modulo 256 through the uint8_t casts, e.g. heap leaf 7 gets (259 → 3, 77,
        // 35).
        w.addLeaf({uint8_t(k * 37), uint8_t(k * 11), uint8_t(k * 5)});
        return;
    }
    w.addNode(lower, upper);
    if (lower) addHeapNode(w, 2 * k, total);
    if (upper) addHeapNode(w, 2 * k + 1, total);
}

}  // namespace

KxmFixtureWriter KxmFixtureWriter::completeTree(const double box[6], long nodes) {
    KxmFixtureWriter w;
    std::copy(box, box + 6, w.header().bounds);
    addHeapNode(w, 1, nodes);
    return w;
}

KxmFixtureWriter KxmFixtureWriter::oneSided(double maxX) {
    KxmFixtureWriter w;
    w.header().bounds[3] = maxX;
    w.addNode(true, true);
    // Pre-order puts this node's only child, the next leaf, as its upper half and the last leaf as
    // the root's upper half.
    w.addNode(false, true);
    w.addLeaf({10, 20, 0x3C});
    w.addLeaf({31, 41, 0x84});
    return w;
}

std::vector<uint8_t> KxmFixtureWriter::bytes() const {
    std::vector<uint8_t> body((bits_.size() + 3) / 4, 0);
    // Node k takes the two bits at 2 * (k % 4) of byte k / 4, e.g. node 5 goes to bits 2–3 of byte
    // 1.
    for (size_t k = 0; k < bits_.size(); ++k) body[k / 4] |= uint8_t(bits_[k] << (2 * (k % 4)));
    if (coloured_)
        for (const auto& c : leafColours_) body.insert(body.end(), c.begin(), c.end());
    KtrFixtureWriter::Header h = header_;
    // A zero reserved means the model's byte length: the 124-byte header plus the packed bits and
    // colours.
    if (h.reserved == 0) h.reserved = 124 + body.size();
    const int32_t nodes = h.nodeCount.value_or(nodeCount());
    std::vector<uint8_t> out = KtrFixtureWriter::headerBytes(h, nodes, h.pointCount.value_or(nodes));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
