#include "edit/DistanceClassification.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "core/EnginePools.h"
#include "core/PointCloudFile.h"
#include "core/PointWork.h"
#include "edit/CallRecording.h"
#include "edit/TrianglePrism.h"
#include "tree/ClassificationAbort.h"
#include "tree/KTR.h"
#include "tree/KTRInterface.h"
#include "tree/KTRNode.h"
#include "tree/PointClouds.h"

namespace {

// Classifications started and finished, so that abort can wait for the
// ones running when it was called without taking their locks. A run is
// counted and clears abortClassify in one step under the mutex, so an abort
// either comes before it (and is cleared) or is waited out by it.
struct Runs {
    std::mutex mutex;
    std::condition_variable finishedOne;
    unsigned long long started = 0;   // guarded by mutex
    unsigned long long finished = 0;  // guarded by mutex
};
// Never destroyed: a forked child's exit would otherwise wait for ever on
// finishedOne for a parent thread that waited on it at the fork.
Runs& runs = *new Runs();

class Running {
public:
    Running() {
        std::lock_guard<std::mutex> lock(runs.mutex);
        ++runs.started;
        abortClassify.store(false);
    }
    ~Running() {
        std::lock_guard<std::mutex> lock(runs.mutex);
        ++runs.finished;
        runs.finishedOne.notify_all();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

}  // namespace

namespace DistanceClassification {

void classify(const double* triangles, int triangleCount, const double* matrix, double maxDistance) {
    if (triangles == nullptr || matrix == nullptr || triangleCount < 1) return;
    if (!std::isfinite(maxDistance) || !(maxDistance > 0.0)) return;
    const glm::dmat4 mesh = glm::make_mat4(matrix);
    PointWork work;  // a queued undo or redo finishes first
    // A cloud whose classes were put back leaves nothing in the recording.
    CallRecording recording;
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        Running running;
        for (PointCloud* cloud : pointClouds) {
            if (abortClassify.load()) break;
            if (!cloud->isEnabled() || !cloud->isLoaded()) continue;
            std::unique_ptr<KTRInterface>& root = cloud->getKTR()->getRootNode();
            if (!root) continue;
            // The cloud's changes end as one edit call, also when a branch fails
            // part way: then every node it changed is put back.
            struct EditEnd {
                PointCloudFile* file;
                ~EditEnd() {
                    if (file) file->finishEdit();
                }
            } editEnd{cloud->getFile().get()};
            // Read once: the host may move the cloud while the call runs.
            const glm::dmat4 model = cloud->getModelMatrix();
            std::vector<ClipBox> prisms;
            for (int t = 0; t < triangleCount; ++t) {
                const TrianglePrism triangle(triangles + 9 * size_t(t), mesh);
                if (!triangle.hasArea()) continue;
                prisms.push_back(triangle.makeClipBox(maxDistance));
                prisms.back().setTransformation(model);
            }
            if (auto* node = dynamic_cast<KTRNode*>(root.get())) node->declareClassificationScope(prisms);
            for (size_t t = 0; t < prisms.size() && !abortClassify.load(); ++t) {
                double distance = maxDistance;
                root->classifyPointsByDistance(prisms[t], distance);
            }
        }
    }
    recording.settle(work.call());
}

void abort() {
    std::unique_lock<std::mutex> lock(runs.mutex);
    abortClassify.store(true);
    const unsigned long long running = runs.started;
    runs.finishedOne.wait(lock, [running] { return runs.finished >= running; });
}

}  // namespace DistanceClassification
