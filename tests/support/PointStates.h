#pragma once
// Every point record of an open local cloud as its file holds it, deleted
// ones too, with the selection of the live ones: what undo tests compare
// with a plain model of every point. A point is named by its node and its
// decoded position, which no edit changes.

#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

struct PointKey {
    int node = 0;
    double x = 0, y = 0, z = 0;  // cloud coordinates, as selections test them
    bool operator<(const PointKey& o) const { return std::tie(node, x, y, z) < std::tie(o.node, o.x, o.y, o.z); }
    bool operator==(const PointKey& o) const { return !(*this < o) && !(o < *this); }
};

struct PointState {
    std::array<unsigned char, 5> attributes{};  // R, G, B, intensity, class
    bool deleted = false;
    bool selected = false;
    bool operator==(const PointState& o) const {
        return attributes == o.attributes && deleted == o.deleted && selected == o.selected;
    }
};

struct StoredPoint {
    PointKey key;
    PointState state;
};

// fileBytes: the whole file as it is now. Nodes in pre-order, records in
// file order.
std::vector<StoredPoint> readStoredPoints(int cloudId, const std::vector<uint8_t>& fileBytes);
