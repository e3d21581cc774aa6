// Collision tests: a cloud against a cloud, a cloud against a host's mesh.
// The host sizes out for 3 x maxPoints doubles; no call writes more.

#include <algorithm>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "FerroxEngine.h"
#include "core/ForkedChild.h"
#include "core/Message.h"
#include "edit/CollisionTests.h"

namespace {

// hits holds x,y,z triples, and the count is capped at maxPoints. For example, 10 hits (30
// doubles) with maxPoints 4 copy 12 doubles and return 4. A trailing partial triple is dropped by
// the division.
long long copyHits(const std::vector<double>& hits, int maxPoints, double* out) {
    const size_t count = std::min(hits.size() / 3, size_t(maxPoints));
    std::copy(hits.begin(), hits.begin() + 3 * count, out);
    return static_cast<long long>(count);
}

}  // namespace

extern "C" {

FERROX_API long long doPointCloudCollision(int idA, int idB, int maxPoints, double* out) {
    if (ForkedChild::refuses()) return 0;
    // A null out or a maxPoints below 1 returns 0 before any test runs, so copyHits never sees a
    // zero or negative cap.
    if (out == nullptr || maxPoints < 1) return 0;
    try {
        return copyHits(CollisionTests::cloudAgainstCloud(idA, idB, maxPoints), maxPoints, out);
    } catch (...) {
        printFailure("doPointCloudCollision");
        return 0;
    }
}

FERROX_API long long doMeshCollision(int id, int maxPoints, double* out, const double* triangles, int triangleCount,
                                     const double matrix[16]) {
    if (ForkedChild::refuses()) return 0;
    if (out == nullptr || triangles == nullptr || matrix == nullptr || maxPoints < 1 || triangleCount < 1) return 0;
    try {
        // The mesh matrix is read column-major by glm::make_mat4. The test itself also receives
        // maxPoints, and copyHits caps its result again.
        return copyHits(CollisionTests::cloudAgainstMesh(id, maxPoints, triangles, triangleCount, glm::make_mat4(matrix)),
                        maxPoints, out);
    } catch (...) {
        printFailure("doMeshCollision");
        return 0;
    }
}
}
