#pragma once
// Whether this process is a child forked without exec from the process that
// built the engine's globals. A fork copies the engine's memory but only the
// thread that called fork: the pools' workers, and any lock or condition
// another thread held or waited on at that moment, are left in the child as
// copies that no thread will ever release. So in a forked child the engine
// takes no lock and waits for no pool: the C interface refuses every call,
// and the globals' destructors at exit neither join, nor lock, nor remove
// the parent's files (a backup, a build's partial output).

namespace ForkedChild {

// True in any child of the process that built the engine's globals, once
// watch() has run (the engine calls it when its globals are built): set by
// a pthread_atfork child handler, and, for a child made without those
// handlers (_Fork, syscall(SYS_fork)), found by comparing the process id
// with the builder's. Read without a lock; async-signal-safe.
bool now();
// Notes the builder's process id and registers the handler; later calls do
// nothing.
void watch();
// The line the C interface prints for each call it refuses in a forked child.
extern const char* const REFUSED_LINE;
// True in a forked child, after printing REFUSED_LINE on standard output:
// each function of the C interface asks first and then returns at once with
// its zero or failure value.
bool refuses();

}  // namespace ForkedChild
