#pragma once
// Ends every remote request of the engine at once: reset and shutdown must
// not wait on a server, whatever thread (the upload thread, a load job, a
// host call on another thread) is waiting on it.
//
// While a Scope lives, a request that is running ends within about a second
// (HttpClient checks at least once a second) and a new one ends before it
// sends anything; both end as stopped. A request that began before a scope
// that has already ended is stopped too: it ran into the stop.
//
// Threads: any; the counters are atomics.

class RequestStop {
public:
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // Taken when a request starts.
    static unsigned long long mark();
    // Whether a stop has begun since the mark, or one is under way.
    static bool stopped(unsigned long long mark);
};
