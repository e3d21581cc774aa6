#pragma once
// Raised by abortPointsByDistance on any host thread, cleared by each
// classification when it starts; read by the classification's node jobs,
// which stop entering nodes once it is up. The classification's own flag:
// the processing pool it shares with selection, collision and export is
// never switched off for it.

#include <atomic>

extern std::atomic<bool> abortClassify;
