#pragma once
// N of the engine: hardware threads as the platform reports them, read once
// and never below 1 (a pool of 0 threads would never run a job).
int hardwareThreads();
