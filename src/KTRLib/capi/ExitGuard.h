#pragma once
// Ends the engine's background work before any engine global is destroyed,
// for hosts that return from main without shutdownEngine (the viewer does
// when an exception escapes). Defined last among the globals (see
// EngineState.cpp), so that its destructor runs first at process exit: a
// camera job still queued then would otherwise run against an already
// destroyed cacheQueue, and load jobs against the cloud list.
class ExitGuard {
public:
    ExitGuard() = default;
    ~ExitGuard();
    ExitGuard(const ExitGuard&) = delete;
    ExitGuard& operator=(const ExitGuard&) = delete;
};
