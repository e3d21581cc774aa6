#include "support/NodePoints.h"

#include "FerroxEngine.h"

std::vector<double> nodePointsOf(int id, int node) {
    std::vector<double> xyz(size_t(getNodePointCount(id, node)) * 3 + 3, -1.0);
    std::vector<unsigned char> attributes(xyz.size() / 3 * 5);
    const int n = getNodePoints(xyz.data(), attributes.data(), id, node, false);
    xyz.resize(size_t(n) * 3);
    return xyz;
}
