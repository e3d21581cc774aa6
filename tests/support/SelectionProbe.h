#pragma once
// Reads back, through the C interface, what a selection did to an open
// cloud: every point of every node in world coordinates with its attributes,
// and the node's selection marks, so that a test can compare a selection
// with the same shape tested point by point.

#include <array>
#include <functional>
#include <vector>

#include <glm/glm.hpp>

struct ProbedPoint {
    int node = 0;
    int index = 0;
    glm::dvec3 world{0.0};
    std::array<unsigned char, 5> attributes{};  // R, G, B, intensity, class
    bool selected = false;
};

class SelectionProbe {
public:
    // Every point of the cloud, nodes in pre-order, points in node order.
    static std::vector<ProbedPoint> read(int cloudId);
    static long long selectedCount(const std::vector<ProbedPoint>& points);
    // Points whose selection differs from expected(point); empty when the
    // selection is exactly the expected one.
    static std::vector<ProbedPoint> mismatches(int cloudId,
                                               const std::function<bool(const ProbedPoint&)>& expected);

    // The 15 doubles of a box volume: centre, then each axis and its half extent.
    static std::array<double, 15> box(const glm::dvec3& centre, const std::array<glm::dvec3, 3>& axes,
                                      const glm::dvec3& halfExtents);
    // Whether p lies in that box (faces included).
    static bool inBox(const std::array<double, 15>& volume, const glm::dvec3& p);
    // The 36 doubles of an axis-aligned clip box of half size h around c, as
    // a host passes it (faces +X, +Y, +Z, -X, -Y, -Z, normal then point).
    static std::array<double, 36> clipRecords(const glm::dvec3& c, double h);
};
