#pragma once
// Where loaded clouds touch other geometry, as world positions: a cloud
// against a cloud, and a cloud against a triangle mesh. Both sample the
// points (every 25th of each node against a cloud, every 5th against a
// mesh) and stop adding hits once maxHits are found.
//
// Threads: run on the calling (host) thread under the engine lock taken
// shared for the whole call; the point tests run on the point nodes'
// processing pool, and both functions return only once that pool has no
// pending job, so nothing they queued outlives them.

#include <vector>

#include <glm/mat4x4.hpp>

namespace CollisionTests {

// Points of cloud idA that lie close to points of cloud idB (three doubles
// a hit, at most maxHits hits). Empty unless both are distinct, enabled
// point clouds.
std::vector<double> cloudAgainstCloud(int idA, int idB, int maxHits);

// Points of cloud id inside the thin prisms around the triangles (nine
// doubles a triangle, taken to world coordinates by meshMatrix); a point in
// two prisms is a hit twice. Triangles without area are skipped.
std::vector<double> cloudAgainstMesh(int id, int maxHits, const double* triangles, int triangleCount,
                                     const glm::dmat4& meshMatrix);

}  // namespace CollisionTests
