/*
 * Reads every node's points and selection marks back from an open cloud, and gives the shape
 * helpers tests use to compute the expected selection. read walks node indices from 0 to
 * getNodeCount. mismatches compares each point read with a predicate. box and inBox pack and test
 * a 15-double oriented box, and clipRecords packs six axis-aligned clip planes.
 */
#include "support/SelectionProbe.h"

#include <cmath>

#include "FerroxEngine.h"

std::vector<ProbedPoint> SelectionProbe::read(int cloudId) {
    std::vector<ProbedPoint> out;
    for (int node = 0, nodes = getNodeCount(cloudId); node < nodes; ++node) {
        const int n = getNodePointCount(cloudId, node);
        std::vector<double> xyz(size_t(n) * 3);
        std::vector<unsigned char> attributes(size_t(n) * 5);
        std::vector<char> marks(size_t(n), 0);
        // An empty node skips both engine calls. The loop then uses got, the count getNodePoints
        // actually returned, rather than n.
        const int got = n > 0 ? getNodePoints(xyz.data(), attributes.data(), cloudId, node, true) : 0;
        if (n > 0) getNodeSelections(marks.data(), cloudId, node);
        for (int i = 0; i < got; ++i) {
            ProbedPoint p;
            p.node = node;
            p.index = i;
            p.world = glm::dvec3(xyz[3 * size_t(i)], xyz[3 * size_t(i) + 1], xyz[3 * size_t(i) + 2]);
            for (int a = 0; a < 5; ++a) p.attributes[size_t(a)] = attributes[5 * size_t(i) + size_t(a)];
            // Only a mark of exactly 1 counts as selected.
            p.selected = marks[size_t(i)] == 1;
            out.push_back(p);
        }
    }
    return out;
}

long long SelectionProbe::selectedCount(const std::vector<ProbedPoint>& points) {
    long long n = 0;
    for (const ProbedPoint& p : points) n += p.selected ? 1 : 0;
    return n;
}

std::vector<ProbedPoint> SelectionProbe::mismatches(int cloudId,
                                                    const std::function<bool(const ProbedPoint&)>& expected) {
    std::vector<ProbedPoint> wrong;
    for (const ProbedPoint& p : read(cloudId)) {
        if (p.selected != expected(p)) wrong.push_back(p);
    }
    return wrong;
}

std::array<double, 15> SelectionProbe::box(const glm::dvec3& c, const std::array<glm::dvec3, 3>& axes,
                                           const glm::dvec3& e) {
    // Layout: the centre in 0..2, then for axis k its direction in 3+4k..5+4k and its half extent
    // in 6+4k; for example axis 1 takes 7..9 and 10.
    std::array<double, 15> v{c.x, c.y, c.z};
    for (int k = 0; k < 3; ++k) {
        v[size_t(3 + 4 * k)] = axes[size_t(k)].x;
        v[size_t(4 + 4 * k)] = axes[size_t(k)].y;
        v[size_t(5 + 4 * k)] = axes[size_t(k)].z;
        v[size_t(6 + 4 * k)] = e[k];
    }
    return v;
}

bool SelectionProbe::inBox(const std::array<double, 15>& v, const glm::dvec3& p) {
    const glm::dvec3 c(v[0], v[1], v[2]);
    for (int k = 0; k < 3; ++k) {
        const glm::dvec3 a(v[size_t(3 + 4 * k)], v[size_t(4 + 4 * k)], v[size_t(5 + 4 * k)]);
        // Normalizing the axis measures the distance in world units even when the axis is not unit
        // length. The test uses > so that a point exactly on a face counts as inside.
        if (std::fabs(glm::dot(p - c, glm::normalize(a))) > v[size_t(6 + 4 * k)]) return false;
    }
    return true;
}

std::array<double, 36> SelectionProbe::clipRecords(const glm::dvec3& c, double h) {
    std::array<double, 36> records{};
    for (int k = 0; k < 6; ++k) {
        const int axis = k % 3;
        // k = 0..2 gives the positive faces and 3..5 the negative ones: k = 4 is axis 1 with sign
        // -1, which gives normal (0, -1, 0) and point (cx, cy - h, cz).
        const double sign = k < 3 ? 1.0 : -1.0;
        for (int a = 0; a < 3; ++a) {
            records[size_t(6 * k + a)] = a == axis ? sign : 0.0;
            records[size_t(6 * k + 3 + a)] = c[a] + (a == axis ? sign * h : 0.0);
        }
    }
    return records;
}
