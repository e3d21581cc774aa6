#pragma once
// The build driver behind createKTR, addPoints, indexKTR, getKTRProgress
// and cancelKTR: it owns the root of the build tree and three counters.
// There is one instance, the engine global ktrCreator.
//
// Threads and locks:
// - createKTR, addPoints and cancelKTR run on host threads; the index job
//   runs on a ktrCache worker; getKTRProgress reads atomics only.
// - buildMutex (reader/writer) guards the root, the sealed flag and the
//   running flag. addPoints holds it shared for a whole call, so several
//   host threads feed at once; createKTR, cancelKTR and the index job take
//   it exclusively, and only briefly: the compile itself runs without it.
// - The index job seals the build first (later addPoints calls return
//   false) and owns the tree until it ends. cancelKTR and createKTR raise
//   the abort flag, then wait on jobDone until the job has stopped, so the
//   tree is never destroyed under a running compile.
// - queueMutex makes the "nothing pending, so queue one job" test of
//   indexKTR one step. It is taken before buildMutex, never after.
// - The job carries the number of the build it was queued for and leaves
//   any later build alone.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "builder/KTRTreeDataNode.h"
#include "builder/KXMTreeDataNode.h"

class KTRCreator {
public:
    enum Stage { IDLE = 0, COMPILING = 1, FINALISING = 2 };

    KTRCreator() = default;
    ~KTRCreator();
    KTRCreator(const KTRCreator&) = delete;
    KTRCreator& operator=(const KTRCreator&) = delete;

    // Discards any earlier build, then starts one. Types 0 and below build
    // version 17, type 1 version 18, type 2 a voxel model with colours and
    // 3 and above one without. False when the output or scratch file cannot
    // be made, or a voxel model's bounds or voxel size are refused.
    bool createKTR(const std::wstring& path, const double bounds[6], long long pointCount, int type, float voxelSize);
    // Feeds count points (3 doubles and 5 attribute bytes each). False when
    // there is no build that still collects points.
    bool addPoints(const double* xyz, const char* attributes, int count);
    // Queues the compile-and-finalise job of the current build on ktrCache
    // unless a job is queued or running there already.
    void queueIndex(double noiseRadius, double cell, double duplicateRadius, double quantum);
    // Compiles and finalises the current build on the calling thread.
    void indexKTR(double noiseRadius, double cell, double duplicateRadius, double quantum);
    // Abandons the build; waits for a running index job to stop first.
    void cancelKTR();
    // 0 accepted points, 1 compile progress, anything else the stage.
    long long getKTRProgress(int which) const;

    // The cell size that compile uses: clamped to [0.0001, 10] and rounded
    // to the file's 0.0001, the precision in which version 18 records it.
    static double storedCell(double cell);

private:
    void discard(std::unique_lock<std::shared_mutex>& lock);  // buildMutex held exclusively
    // The job: compiles and finalises build number `build`, if that is
    // still the current build (a job can start after its build was
    // discarded and the next one created).
    void indexBuild(unsigned long long build, double noiseRadius, double cell, double duplicateRadius,
                    double quantum);
    // The voxel model's compile and finalise, on the job's thread.
    void indexVoxels(KXMTreeDataNode& voxels, double quantum);
    // Drops the finished build and wakes the waiters of jobDone.
    void endJob();

    std::shared_mutex buildMutex;
    std::condition_variable_any jobDone;
    std::unique_ptr<KTRTreeDataNode> pointRoot;  // guarded by buildMutex
    std::unique_ptr<KXMTreeDataNode> voxelRoot;  // guarded by buildMutex
    bool sealed = false;                          // guarded by buildMutex
    bool jobRunning = false;                      // guarded by buildMutex
    unsigned long long buildNumber = 0;           // guarded by buildMutex: builds started so far
    int type = 0;
    std::mutex queueMutex;
    std::atomic<long long> compileProgress{0};
    std::atomic<long long> acceptedPoints{0};
    std::atomic<long long> stage{IDLE};
};

extern KTRCreator ktrCreator;
