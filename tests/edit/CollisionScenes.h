#pragma once
// Scenes and expectations shared by the collision tests.
//
// The mesh expectation is worked out independently of the engine's prism:
// it walks the tree through the C interface (tree structure, node points in
// world coordinates), samples the points the mesh test samples (every 5th
// point of every node that does not have two children) and keeps those
// whose distance from a triangle's plane is at most the half thickness and
// whose foot lies in the triangle (barycentric coordinates).

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include <glm/glm.hpp>

#include "FerroxEngine.h"

namespace collision {

using Hit = std::array<double, 3>;

inline const double IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A right triangle in the plane z with legs `leg` along x and y from (x, y).
inline std::vector<double> rightTriangle(double x, double y, double z, double leg) {
    return {x, y, z, x + leg, y, z, x, y + leg, z};
}

inline std::vector<Hit> sortedHits(const double* out, long long count) {
    std::vector<Hit> hits;
    for (long long i = 0; i < count; ++i) hits.push_back({out[3 * i], out[3 * i + 1], out[3 * i + 2]});
    std::sort(hits.begin(), hits.end());
    return hits;
}

inline std::vector<Hit> meshCollision(int id, const std::vector<double>& triangles, const double* matrix = IDENTITY,
                                      int maxPoints = 1000000) {
    std::vector<double> out(3 * size_t(maxPoints));
    const long long n = doMeshCollision(id, maxPoints, out.data(), triangles.data(), int(triangles.size() / 9), matrix);
    return sortedHits(out.data(), n);
}

inline std::vector<Hit> cloudCollision(int idA, int idB, int maxPoints = 1000000) {
    std::vector<double> out(3 * size_t(maxPoints));
    return sortedHits(out.data(), doPointCloudCollision(idA, idB, maxPoints, out.data()));
}

// The sampled points of the mesh test, in world coordinates, node by node.
inline std::vector<glm::dvec3> meshSamples(int id) {
    const int nodes = getNodeCount(id);
    std::vector<char> tree(size_t(nodes) * 3);
    getTreeStructure(id, tree.data());
    std::vector<glm::dvec3> samples;
    for (int node = 0; node < nodes; ++node) {
        if ((tree[size_t(node) * 3] & 3) == 3) continue;
        const int count = getNodePointCount(id, node);
        std::vector<double> xyz(3 * size_t(count));
        std::vector<unsigned char> attributes(5 * size_t(count));
        getNodePoints(xyz.data(), attributes.data(), id, node, true);
        for (int i = 0; i < count; i += 5) samples.emplace_back(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
    }
    return samples;
}

inline std::vector<Hit> expectedMeshHits(int id, const std::vector<double>& triangles, double scale,
                                         const double* matrix = IDENTITY) {
    glm::dmat4 m;
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = matrix[i];
    const std::vector<glm::dvec3> samples = meshSamples(id);
    std::vector<Hit> hits;
    for (size_t t = 0; t + 9 <= triangles.size(); t += 9) {
        glm::dvec3 w[3];
        for (int k = 0; k < 3; ++k)
            w[k] = glm::dvec3(m * glm::dvec4(triangles[t + 3 * k], triangles[t + 3 * k + 1], triangles[t + 3 * k + 2], 1));
        const glm::dvec3 e1 = w[1] - w[0], e2 = w[2] - w[0];
        const glm::dvec3 normal = glm::cross(e1, e2);
        if (glm::length(normal) == 0.0) continue;
        const glm::dvec3 unit = normal / glm::length(normal);
        const glm::dvec3 g = (w[0] + w[1] + w[2]) / 3.0;
        double reach = 0;
        for (const glm::dvec3& v : w) reach = std::max(reach, glm::length(v - g));
        const double h = std::min(0.01 * scale, 0.1 * scale * reach);
        const double d11 = glm::dot(e1, e1), d12 = glm::dot(e1, e2), d22 = glm::dot(e2, e2);
        const double denominator = d11 * d22 - d12 * d12;
        for (const glm::dvec3& p : samples) {
            const double distance = glm::dot(p - w[0], unit);
            if (std::fabs(distance) > h) continue;
            const glm::dvec3 foot = p - distance * unit - w[0];
            const double a = glm::dot(foot, e1), b = glm::dot(foot, e2);
            const double u = (d22 * a - d12 * b) / denominator, v = (d11 * b - d12 * a) / denominator;
            if (u >= 0 && v >= 0 && u + v <= 1) hits.push_back({p.x, p.y, p.z});
        }
    }
    std::sort(hits.begin(), hits.end());
    return hits;
}

// count flat triangles with legs of 10, each around a sample picked at
// random (the same picks on every run), at that sample's height.
inline std::vector<double> flatTrianglesAround(const std::vector<glm::dvec3>& samples, int count) {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<size_t> pick(0, samples.size() - 1);
    std::vector<double> triangles;
    for (int t = 0; t < count; ++t) {
        const glm::dvec3 p = samples[pick(rng)];
        triangles.insert(triangles.end(), {p.x - 3, p.y - 3, p.z, p.x + 7, p.y - 3, p.z, p.x - 3, p.y + 7, p.z});
    }
    return triangles;
}

// Equal lists of hits, each coordinate within tolerance (the engine tests
// single-precision vertices, the expectation double-precision points).
inline bool sameHits(const std::vector<Hit>& a, const std::vector<Hit>& b, double tolerance = 1e-5) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 3; ++k)
            if (std::fabs(a[i][k] - b[i][k]) > tolerance) return false;
    return true;
}

}  // namespace collision
