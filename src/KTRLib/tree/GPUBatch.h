#pragma once
// CPU-side vertices of one drawable unit (a point node's key-0 batch, or a
// voxel model's batch per window) waiting for, or mirrored by, a GL buffer.
//
// Threads: load jobs (disk pool) fill `data`, unload (camera thread or host
// in closePointCloud) frees it, the renderer (host thread) uploads it. `mutex`
// guards data, byteSize and the upload; `ready` is raised only after data is
// complete and cleared by the renderer after uploading and by unload.
// A point node's batch holds 20-byte vertices: x, y, z float32 relative to the
// node's box minimum, R, G, B, intensity, class, selected (0/1), 2 unused.

#include <atomic>
#include <mutex>

class GPUBatch {
    // data != null, kept in step under mutex by init, publish and release.
    // First in the object: the camera job reads it for every visible node.
    std::atomic<bool> holding{false};

public:
    static constexpr int POINT_VERTEX_SIZE = 20;

    GPUBatch() = default;
    ~GPUBatch();
    GPUBatch(const GPUBatch&) = delete;
    GPUBatch& operator=(const GPUBatch&) = delete;

    // Caller holds `mutex`. Replaces data by a new uninitialised array of
    // size bytes; ready, drawCount and glBuffer are left alone.
    // Change `data` only through init, publish and release: they keep the
    // lock-free holdsData answer in step with it.
    void init(int size);

    // Takes the mutex: frees the previous data, adopts buffer (new[]-allocated,
    // size bytes; for 0 bytes it may be null: a 0-byte batch still counts as
    // loaded, and holds one shared empty buffer), then raises ready. Decoding
    // happens before, without the mutex held.
    void publish(unsigned char* buffer, int size);

    // Takes the mutex: ready <- false, frees data, byteSize <- 0, load <- 0.
    // Returns whether the batch held data (i.e. whether this was an unload).
    bool release();

    // "Holds data" is data != null, also for 0 bytes. Lock-free, for the
    // camera job's walk over every visible node.
    bool holdsData() const { return holding.load(std::memory_order_acquire); }

    int drawCount = 0;  // host thread (renderer) only
    int load = 0;       // voxel models: instances to build; guarded by mutex
    mutable std::mutex mutex;
    int byteSize = 0;               // guarded by mutex
    unsigned int glBuffer = 0;      // host thread (renderer, closePointCloud) only
    unsigned char* data = nullptr;  // new[]; guarded by mutex
    std::atomic<bool> ready{false};
};
