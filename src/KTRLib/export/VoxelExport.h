#pragma once
// The voxel export driver: gathers a cloud's points into a grid of cubic
// voxels and writes them as OBJ (format 0), block schematic (1) or ASCII
// STL (any other format).
//
// Threads: runs on the calling host thread. The engine lock is held shared
// only while the cloud is looked up and a share of its tree taken; the
// gathering and writing then work on that share without it, so that a
// streamed cloud's node reads never keep a remote server's delays inside
// the engine lock, and a cloud closed meanwhile stays alive until the
// export lets its tree go. Gathering fans out over the point nodes'
// processing pool.

#include <string>

class VoxelExport {
public:
    // Stages per format: gathering, then the writer's own.
    static int stageLimit(int format);
    // True when every file of the export was written whole. A failed
    // export prints why and leaves none of the files it started (a throw,
    // std::bad_alloc or a gathering cut short, removes them too). Always
    // leaves the result (VoxelProgress::result) set and the counters at 1.
    static bool run(int id, int format, const std::string& path, bool grey, double voxelSize, double scale);

private:
    static bool failed(const std::string& reason);
};
