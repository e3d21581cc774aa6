#include "builder/KTRCreator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <shared_mutex>
#include <vector>

#include "core/EnginePools.h"
#include "core/ForkedChild.h"
#include "core/Message.h"

namespace {
void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// "The build failed: the file was not written", with why when it is known.
void sayNotWritten(const std::string& why) {
    const std::string line = "The build failed: the file was not written" + (why.empty() ? std::string() : ": " + why);
    say(line.c_str());
}

// Counts a writer that will end the current build, from before it asks for
// the lock until it has it and is done: feeders see the count between
// batches and make way.
class EndingWriter {
public:
    explicit EndingWriter(std::atomic<int>& count) : count(count) { count.fetch_add(1); }
    ~EndingWriter() { count.fetch_sub(1); }
    EndingWriter(const EndingWriter&) = delete;
    EndingWriter& operator=(const EndingWriter&) = delete;

private:
    std::atomic<int>& count;
};
}  // namespace

KTRCreator::~KTRCreator() {
    // In a forked child the build is the parent's: its lock may be held and
    // its job runs on a parent thread, and closing the store here would
    // remove the parent's scratch file and partial output. The roots and
    // the job's condition are left to the child's end.
    if (ForkedChild::now()) {
        (void)pointRoot.release();
        (void)voxelRoot.release();
        (void)jobDone.release();
        return;
    }
    EndingWriter ending(endingWriters);
    std::unique_lock<WriterPreferringMutex> lock(buildMutex);
    discard(lock);
}

double KTRCreator::storedCell(double cell) {
    cell = std::min(std::max(cell, 0.0001), 10.0);  // NaN stays NaN here...
    if (!(cell == cell)) cell = 0.0001;              // ...and becomes the finest cell
    return std::max(std::round(cell * 10000.0), 1.0) / 10000.0;
}

void KTRCreator::discard(std::unique_lock<WriterPreferringMutex>& lock) {
    if (pointRoot) pointRoot->abort();
    if (voxelRoot) voxelRoot->abort();
    ++jobWaiters;
    jobDone->wait(lock, [this] { return !jobRunning; });
    --jobWaiters;
    pointRoot.reset();  // closes the store: scratch and partial output deleted
    voxelRoot.reset();
    sealed = false;
    retireIndex();
}

void KTRCreator::retireIndex() {
    std::lock_guard<std::mutex> lock(indexMutex);
    pendingIndex = 0;
    stage.exchange(IDLE);
}

void KTRCreator::endIndex(unsigned long long ticket) {
    std::lock_guard<std::mutex> lock(indexMutex);
    if (ticket != pendingIndex) return;  // retired, or a job run in place while one is queued
    pendingIndex = 0;
    stage.exchange(IDLE);
}

bool KTRCreator::feedingStops(unsigned long long build) const {
    return endingWriters.load(std::memory_order_relaxed) != 0 ||
           sealingBuild.load(std::memory_order_relaxed) == build;
}

bool KTRCreator::createKTR(const std::wstring& path, const double bounds[6], long long pointCount, int type,
                           float voxelSize) {
    EndingWriter ending(endingWriters);
    std::unique_lock<WriterPreferringMutex> lock(buildMutex);
    discard(lock);
    ++buildNumber;
    this->type = type;
    compileProgress.store(0);
    acceptedPoints.store(0);
    lastBuildFailed.store(false);
    if (type >= 2) {
        voxelRoot = KXMTreeDataNode::create(bounds, path, pointCount, voxelSize);
        return voxelRoot != nullptr;
    }
    const std::string refused = KTRTreeDataNode::boundsProblem(bounds);
    if (!refused.empty()) {
        say(refused.c_str());
        return false;
    }
    // The announced count only sizes the files at first (they grow as
    // needed), so an absurd announcement is not allowed to reserve terabytes.
    const long long announced = std::min(std::max(pointCount, 0LL), 1000000000LL);
    const long long size = announced * 17;
    auto root = std::make_unique<KTRTreeDataNode>(bounds, path, size, type == 1);
    if (!root->diskReady()) return false;  // the failed store has cleaned up after itself
    pointRoot = std::move(root);
    return true;
}

bool KTRCreator::addPoints(const double* xyz, const char* attributes, int count) {
    unsigned long long build;
    {
        std::shared_lock<WriterPreferringMutex> lock(buildMutex);
        if ((!pointRoot && !voxelRoot) || sealed) return false;
        if (count <= 0) return true;
        if (!xyz || !attributes) return false;
        if (voxelRoot) {
            acceptedPoints.fetch_add(voxelRoot->addPoints(xyz, attributes, count), std::memory_order_relaxed);
            return true;
        }
        build = buildNumber;
        // Counted per call: one shared counter bumped per point by several
        // feeding threads would cost more than the insertion itself.
        long long accepted = 0;
        bool fed = true;
        // Large enough that points in random order still meet others of
        // their leaf in one batch (the tree inserts a leaf's group under
        // one lock), small enough that an ending writer waits little.
        constexpr int BATCH = 65536;
        thread_local std::vector<KTRPoint> points(BATCH);
        KTRPoint* batch = points.data();
        for (int first = 0; first < count; first += BATCH) {
            if (feedingStops(build)) {
                fed = false;
                break;
            }
            const int n = std::min(BATCH, count - first);
            for (int k = 0; k < n; ++k) {
                const size_t i = size_t(first + k);
                KTRPoint& p = batch[k];
                std::copy(attributes + 5 * i, attributes + 5 * i + 5, reinterpret_cast<char*>(p.attributes));
                p.x = xyz[3 * i];
                p.y = xyz[3 * i + 1];
                p.z = xyz[3 * i + 2];
            }
            try {
                accepted += pointRoot->addPoints(batch, n);
            } catch (...) {
                // Out of memory in a split: points already accepted may be
                // lost, so the build must not finish as if they were not.
                pointRoot->abort();
                acceptedPoints.fetch_add(accepted, std::memory_order_relaxed);
                throw;
            }
            if (!pointRoot->diskReady()) break;  // the disk is full
        }
        acceptedPoints.fetch_add(accepted, std::memory_order_relaxed);
        if (pointRoot->diskReady()) return fed;
    }
    failBuild(build);
    return false;
}

void KTRCreator::failBuild(unsigned long long build) {
    std::unique_lock<WriterPreferringMutex> lock(buildMutex);
    if (build != buildNumber || !pointRoot || sealed) return;
    say("The build failed: the disk is full");
    discard(lock);  // gives the disk space back at once
    lastBuildFailed.store(true);
}

namespace {
// Rides with a queued index job: when the job is destroyed without having
// run (the pool was closed, or cleared), its ticket still ends, so the
// stage does not stay QUEUED for ever. A job that ran has ended its
// ticket already, and ending it again does nothing.
class QueuedIndex {
public:
    QueuedIndex(std::function<void(unsigned long long)> end, unsigned long long ticket)
        : end(std::move(end)), ticket(ticket) {}
    ~QueuedIndex() { end(ticket); }
    QueuedIndex(const QueuedIndex&) = delete;
    QueuedIndex& operator=(const QueuedIndex&) = delete;

    const std::function<void(unsigned long long)> end;
    const unsigned long long ticket;
};
}  // namespace

void KTRCreator::queueIndex(double noiseRadius, double cell, double duplicateRadius, double quantum) {
    unsigned long long build;
    {
        std::shared_lock<WriterPreferringMutex> buildLock(buildMutex);
        build = buildNumber;
    }
    unsigned long long ticket;
    {
        // Our own count, not the pool's: a job that has ended its build but
        // still gives memory back is no longer pending here.
        std::lock_guard<std::mutex> lock(indexMutex);
        if (pendingIndex != 0) return;
        ticket = pendingIndex = ++indexTickets;
        stage.exchange(QUEUED);
    }
    auto queued = std::make_shared<QueuedIndex>([this](unsigned long long t) { endIndex(t); }, ticket);
    ktrCache.AddJob([this, queued, build, noiseRadius, cell, duplicateRadius, quantum] {
        indexBuild(build, noiseRadius, cell, duplicateRadius, quantum, queued->ticket);
    });
}

void KTRCreator::indexKTR(double noiseRadius, double cell, double duplicateRadius, double quantum) {
    unsigned long long build;
    {
        std::shared_lock<WriterPreferringMutex> lock(buildMutex);
        build = buildNumber;
    }
    indexBuild(build, noiseRadius, cell, duplicateRadius, quantum, 0);
}

void KTRCreator::indexBuild(unsigned long long build, double noiseRadius, double cell, double duplicateRadius,
                            double quantum, unsigned long long ticket) {
    KTRTreeDataNode* root = nullptr;
    KXMTreeDataNode* voxels = nullptr;
    sealingBuild.store(build);  // the build's feeders make way
    {
        std::unique_lock<WriterPreferringMutex> lock(buildMutex);
        unsigned long long sealing = build;
        sealingBuild.compare_exchange_strong(sealing, 0);
        if (build == buildNumber && type < 2 && pointRoot && pointRoot->diskReady() && !sealed) {
            root = pointRoot.get();
            sealed = true;
            jobRunning = true;
        } else if (build == buildNumber && type >= 2 && voxelRoot && voxelRoot->diskReady() && !sealed) {
            voxels = voxelRoot.get();
            sealed = true;
            jobRunning = true;
        }
    }
    if (voxels) {
        indexVoxels(*voxels, quantum, ticket);
    } else if (!root) {
        endIndex(ticket);  // no build of this job's: only the stage goes back to 0
    } else {
        say("Compile..");
        noiseRadius = std::min(std::max(noiseRadius, 0.0), 1.0);
        duplicateRadius = std::min(std::max(duplicateRadius, 0.0), 10.0);
        if (!(noiseRadius == noiseRadius)) noiseRadius = 0.0;
        if (!(duplicateRadius == duplicateRadius)) duplicateRadius = 0.0;
        cell = storedCell(cell);
        bool failed = false;
        std::string why;
        try {
            stage.exchange(COMPILING);
            root->compile(noiseRadius, cell, duplicateRadius, &compileProgress);
            say("Finalise..");
            stage.exchange(FINALISING);
            root->finalise(quantum);
        } catch (...) {
            root->abort();  // out of memory: the output is cut to nothing
            failed = true;
            why = failureReason();
        }
        // A store that failed (a full disk) wrote no header; closing it
        // removes the output. A cancelled build is not a failed one. The
        // compile's threads have stopped: the store's reason is final.
        if (!failed && root->getStore()->hasFailed()) {
            failed = true;
            why = KTRDisk::failureReason();
        }
        if (failed) sayNotWritten(why);
        endJob(failed, ticket);
    }
}

void KTRCreator::indexVoxels(KXMTreeDataNode& voxels, double quantum, unsigned long long ticket) {
    say("Compile..");
    bool failed = false;
    std::string why;
    try {
        stage.exchange(COMPILING);
        voxels.compile(&compileProgress);
        say("Finalise..");
        stage.exchange(FINALISING);
        // A model without a single voxel cannot be opened: not writing one
        // is a failure, unless the build was cancelled.
        failed = !voxels.finalise(quantum, type == 2) && !voxels.isAborted();
        if (failed) why = voxels.diskReady() ? "no point was counted in the model" : KTRDisk::failureReason();
    } catch (...) {
        voxels.abort();  // out of memory: the output is cut to nothing
        failed = true;
        why = failureReason();
    }
    if (failed) sayNotWritten(why);
    endJob(failed, ticket);
}

void KTRCreator::endJob(bool failed, unsigned long long ticket) {
    {
        std::unique_lock<WriterPreferringMutex> lock(buildMutex);
        pointRoot.reset();  // closes the store: a finished file takes its path here
        voxelRoot.reset();
        if (KTRDisk::lastCloseFailed()) {
            say("The build failed: the file could not be put in place");
            failed = true;
        }
        lastBuildFailed.store(failed);
        // Ended before the waiters wake and before memory is given back: a
        // host that sees the stage at 0 has its next indexKTR taken, and a
        // build that the waiters start next keeps its own stage.
        endIndex(ticket);
        jobRunning = false;
        jobDone->notify_all();
    }
#if defined(__GLIBC__)
    // A build passes hundreds of megabytes through the feeding and compile
    // threads' heaps; the allocator keeps what was freed unless asked, and
    // a host that builds again and again would see it pile up.
    malloc_trim(0);
#endif
}

void KTRCreator::cancelKTR() {
    EndingWriter ending(endingWriters);
    std::unique_lock<WriterPreferringMutex> lock(buildMutex);
    discard(lock);
}

long long KTRCreator::getKTRProgress(int which) const {
    if (which == ACCEPTED_POINTS) return acceptedPoints.load();
    if (which == COMPILE_PROGRESS) return compileProgress.load();
    if (which == LAST_BUILD_FAILED) return lastBuildFailed.load() ? 1 : 0;
    return stage.load();
}
