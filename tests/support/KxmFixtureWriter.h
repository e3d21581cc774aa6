#pragma once
// Writes KXM voxel models (version 90) byte by byte from the documented
// layout, independently of the engine's voxel builder: the 124-byte header
// (reserved = the model's byte length), 2 structure bits per node in
// pre-order (child 0 first, then child 1; a leaf has both clear), then 3
// colour bytes per leaf in pre-order.
//
// Typical use:
//   KxmFixtureWriter w;
//   w.header().bounds[3] = 2;
//   w.addNode(true, true);                 // root, both halves
//   w.addLeaf({255, 0, 0x0F});             // lower half
//   w.addLeaf({0, 255, 0x0F});             // upper half
//   TempFile file("model.kxm", w.bytes());
// Header fields can be overridden and bytes() cut or patched to make
// hostile models.

#include <array>
#include <cstdint>
#include <vector>

#include "support/KtrFixtureWriter.h"

class KxmFixtureWriter {
public:
    KxmFixtureWriter();

    // Version 90; node count, point count and reserved default to what the
    // nodes make.
    KtrFixtureWriter::Header& header() { return header_; }
    // Appends a node in pre-order and returns its index.
    int addNode(bool lower, bool upper);
    int addLeaf(std::array<uint8_t, 3> colour = {0, 0, 0});
    // Whether the colour bytes are written (default true).
    void setColoured(bool coloured) { coloured_ = coloured; }
    int nodeCount() const { return int(bits_.size()); }

    std::vector<uint8_t> bytes() const;

    // A complete binary tree of `nodes` nodes over box (heap order: node k
    // has children 2k and 2k + 1 while they exist), written in pre-order,
    // each leaf coloured after its heap number.
    static KxmFixtureWriter completeTree(const double box[6], long nodes);
    // Four nodes over x 0..maxX: a root with both halves, its lower half an
    // inner node with only its upper half, leaves (10, 20, 0x3C) and
    // (31, 41, 0x84).
    static KxmFixtureWriter oneSided(double maxX);

private:
    KtrFixtureWriter::Header header_;
    std::vector<uint8_t> bits_;  // per node: 1 lower, 2 upper
    std::vector<std::array<uint8_t, 3>> leafColours_;
    bool coloured_ = true;
};
