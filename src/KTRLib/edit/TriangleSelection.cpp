#include "edit/TriangleSelection.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

#include <glm/glm.hpp>

#include "core/EnginePools.h"
#include "core/PointWork.h"
#include "edit/CoverageGrid.h"
#include "edit/TrianglePrism.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/PointClouds.h"

namespace TriangleSelection {

void select(const double* vertices, long long* counts, double h, double q) {
    if (vertices == nullptr) return;
    const TrianglePrism triangle(vertices, glm::dmat4(1.0));
    if (!triangle.hasArea()) return;
    const ClipBox prism = triangle.makeClipBox(h, h);
    const double reach = 2.0 * h + triangle.largestVertexDistance();
    const bool counting = counts != nullptr && q > 0.0;
    // The collected points in world coordinates: each cloud's own are taken
    // through its placement, so that every cloud is counted against the
    // same triangle whatever its model matrix.
    std::vector<double> world;
    {
        PointWork work;  // a queued undo or redo finishes first
        std::shared_lock<std::shared_mutex> lock(mutex_);
        for (PointCloud* cloud : pointClouds) {
            if (!cloud->isEnabled() || !cloud->isLoaded() || cloud->getMask()) continue;
            std::unique_ptr<KTRInterface>& root = cloud->getKTR()->getRootNode();
            if (!root) continue;
            const glm::dmat4 model = cloud->getModelMatrix();
            glm::dvec3 centre(cloud->makeVectorRelative(glm::dvec4(triangle.centroid(), 1.0)));
            // A world length in cloud units, as the collision tests size a
            // node's radius: by the third column of the placement.
            const double unit = glm::length(glm::dvec3(model[2]));
            double radius = unit > 0.0 ? reach / unit : reach;
            ClipBox clip(prism);
            clip.setTransformation(model);
            std::vector<double> collected;
            root->selectPointsBySphere2(centre, radius, clip, collected);
            if (!counting) continue;
            for (size_t i = 0; i + 2 < collected.size(); i += 3) {
                const glm::dvec4 p = model * glm::dvec4(collected[i], collected[i + 1], collected[i + 2], 1.0);
                world.insert(world.end(), {p.x, p.y, p.z});
            }
        }
    }
    if (!counting || world.empty()) return;
    const CoverageGrid grid(triangle, h, q);
    grid.count(world, counts);
}

}  // namespace TriangleSelection
