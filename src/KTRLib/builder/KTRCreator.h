#pragma once
// The build driver behind createKTR, addPoints, indexKTR, getKTRProgress
// and cancelKTR: it owns the root of the build tree and three counters.
// There is one instance, the engine global ktrCreator.
//
// Threads and locks:
// - createKTR, addPoints and cancelKTR run on host threads; the index job
//   runs on a ktrCache worker; getKTRProgress reads atomics only.
// - buildMutex (reader/writer, writers first) guards the root, the sealed
//   flag, the running flag and the build number. addPoints holds it shared
//   for a whole call, so several host threads feed at once; createKTR,
//   cancelKTR, the index job and a feeder that found the store failed take
//   it exclusively, and only briefly: the compile itself runs without it.
// - A writer that is about to end the build says so first (endingWriters,
//   or sealingBuild for the index job), and feeders look between batches
//   of points: they stop and return, so a writer waits for one batch, not
//   for the rest of every feeder's call. New feeders queue behind a
//   waiting writer (writer preference).
// - The index job seals the build first (later addPoints calls return
//   false) and owns the tree until it ends. cancelKTR and createKTR raise
//   the abort flag, then wait on jobDone until the job has stopped, so the
//   tree is never destroyed under a running compile.
// - indexMutex guards the ticket of the index job that is queued or
//   running (pendingIndex) and the stage's moves to QUEUED and back to
//   IDLE, so that "no job pending" and "stage 0" are one fact: once a host
//   sees the stage back at 0, its next indexKTR is taken. It is a leaf
//   lock (taken under buildMutex or alone, nothing taken under it), and
//   it may be taken on whatever thread drops a queued job that never ran.
// - The job carries the number of the build it was queued for and leaves
//   any later build alone.
// - The build store takes the engine lock shared for a moment while it
//   opens (under buildMutex), to refuse the file of an open cloud; nothing
//   takes buildMutex under the engine lock.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "builder/KTRTreeDataNode.h"
#include "builder/KXMTreeDataNode.h"
#include "core/WriterPreferringMutex.h"

class KTRCreator {
public:
    // QUEUED: indexKTR has queued the job and it has not started compiling.
    enum Stage { IDLE = 0, COMPILING = 1, FINALISING = 2, QUEUED = 3 };
    // getKTRProgress selectors; any other value reads the stage.
    enum Progress { ACCEPTED_POINTS = 0, COMPILE_PROGRESS = 1, LAST_BUILD_FAILED = 3 };

    KTRCreator() = default;
    ~KTRCreator();
    KTRCreator(const KTRCreator&) = delete;
    KTRCreator& operator=(const KTRCreator&) = delete;

    // Discards any earlier build, then starts one. Types 0 and below build
    // version 17, type 1 version 18, type 2 a voxel model with colours and
    // 3 and above one without. False when the output or scratch file cannot
    // be made, when the path is the file of an open cloud, when the bounds
    // cannot be built at the file's precision (the reason is printed), or
    // when a voxel model's bounds or voxel size are refused.
    bool createKTR(const std::wstring& path, const double bounds[6], long long pointCount, int type, float voxelSize);
    // Feeds count points (3 doubles and 5 attribute bytes each). False when
    // there is no build that still collects points, when the build is ended
    // while the call runs (cancelled, replaced or sealed by the index job),
    // or when the disk is full: the build is then discarded whole.
    bool addPoints(const double* xyz, const char* attributes, int count);
    // Queues the compile-and-finalise job of the current build on ktrCache
    // unless an index job is queued or running already; the stage is
    // non-zero from here until that job has ended.
    void queueIndex(double noiseRadius, double cell, double duplicateRadius, double quantum);
    // Compiles and finalises the current build on the calling thread.
    void indexKTR(double noiseRadius, double cell, double duplicateRadius, double quantum);
    // Abandons the build; waits for a running index job to stop first.
    void cancelKTR();
    // 0 accepted points, 1 compile progress, 3 whether the last build
    // failed (1) or not (0), anything else the stage. A build fails when
    // its file could not be written whole or settled at its path, and a
    // voxel model when no point was counted in it.
    long long getKTRProgress(int which) const;

    // How many host calls wait right now for the index job to stop (a
    // cancel, or a new build discarding this one); for tests that must see
    // a host call held by the job.
    int writersWaitingForJob() const { return jobWaiters.load(); }

    // The cell size that compile uses: clamped to [0.0001, 10] and rounded
    // to the file's 0.0001, the precision in which version 18 records it.
    static double storedCell(double cell);

private:
    void discard(std::unique_lock<WriterPreferringMutex>& lock);  // buildMutex held exclusively
    // Whether feeders of build number `build` (holding buildMutex shared)
    // must stop: a writer waits to end it.
    bool feedingStops(unsigned long long build) const;
    // Discards build number `build`, whose store failed while points came,
    // unless the index job owns it or it was ended already.
    void failBuild(unsigned long long build);
    // The voxel model's compile and finalise, on the job's thread.
    void indexVoxels(KXMTreeDataNode& voxels, double quantum, unsigned long long ticket);
    // Drops the finished build, records whether it failed, ends index job
    // `ticket` and wakes the waiters of jobDone.
    void endJob(bool failed, unsigned long long ticket);
    // The job: compiles and finalises build number `build`, if that is
    // still the current build (a job can start after its build was
    // discarded and the next one created). `ticket` is the queued job's
    // (0 when not queued).
    void indexBuild(unsigned long long build, double noiseRadius, double cell, double duplicateRadius,
                    double quantum, unsigned long long ticket);
    // Ends index job `ticket`: nothing is pending and the stage is IDLE,
    // unless a later job (or none) is the pending one by now. Ticket 0
    // (a job run in place) sets the stage IDLE when nothing is queued.
    void endIndex(unsigned long long ticket);
    // Forgets a queued index job whose build is being discarded: it will
    // find its build gone and do nothing.
    void retireIndex();

    WriterPreferringMutex buildMutex;
    // On the heap, so that a forked child's exit can leave it alone: a
    // condition destroyed with a parent thread's wait on it recorded would
    // wait for that thread for ever.
    std::unique_ptr<std::condition_variable_any> jobDone{new std::condition_variable_any};
    std::atomic<int> jobWaiters{0};  // host calls inside discard's wait on jobDone
    std::unique_ptr<KTRTreeDataNode> pointRoot;  // guarded by buildMutex
    std::unique_ptr<KXMTreeDataNode> voxelRoot;  // guarded by buildMutex
    bool sealed = false;                          // guarded by buildMutex
    bool jobRunning = false;                      // guarded by buildMutex
    unsigned long long buildNumber = 0;           // guarded by buildMutex: builds started so far
    int type = 0;
    std::mutex indexMutex;
    unsigned long long pendingIndex = 0;  // guarded by indexMutex: the job queued or running; 0 none
    unsigned long long indexTickets = 0;  // guarded by indexMutex: index jobs queued so far
    std::atomic<int> endingWriters{0};               // createKTR, cancelKTR or the destructor on their way
    std::atomic<unsigned long long> sealingBuild{0};  // the build an index job is about to seal; 0 none
    std::atomic<bool> lastBuildFailed{false};
    std::atomic<long long> compileProgress{0};
    std::atomic<long long> acceptedPoints{0};
    std::atomic<long long> stage{IDLE};
};

extern KTRCreator ktrCreator;
