#pragma once
// The voxel export's four exported progress counters and the stages a
// writer moves them through.
//
// Threads: the exporting host thread and the gathering jobs write the
// counters; any thread may read them (getVoxelProgress). They are atomics
// and read one at a time, so a reader may mix two stages' values for a
// moment; no limit is ever below 1, so the quotient is always a number.

#include <atomic>

// The counters themselves, exported to hosts by the C interface (which
// declares them again, with the library's visibility); their definitions
// live with the engine's other globals.
extern "C" {
extern std::atomic<int> voxelStageCount;
extern std::atomic<int> voxelStageLimit;
extern std::atomic<int> voxelProgressCount;
extern std::atomic<int> voxelProgressLimit;
}

class VoxelProgress {
public:
    // Before gathering: no stage done, stageLimit stages, progress 0 of 1.
    static void begin(int stageLimit);
    // Between exports: every counter 1, so the progress reads 2.
    static void reset();
    // Ends an export: its result first (1 written, 0 failed), then the
    // counters back to 1, so that a reader who sees the progress at 2 reads
    // this export's result.
    static void finish(bool written);
    // 1 the last export wrote its files whole, 0 it failed, -1 an export
    // runs or none has ended since the library loaded.
    static int result();
    // stages done / limit + (items done / items) / limit, in single
    // precision; the item ratio is at most 1.
    static float value();

    // Starts the next stage of items items; the count restarts at 0.
    void startStage(long long items);
    // items more done in the current stage.
    void add(long long items);

private:
    // Counts beyond an int are shown divided, so that a stage of more than
    // 2^31 items still climbs from 0 to its limit.
    long long divisor = 1;
    long long done = 0;
};
