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
// A host call of several requests (opening a cloud: a signed URL, a header,
// a node table, each with its tries) is stopped as a whole: while a Call
// lives, its thread's requests take the call's mark instead of their own,
// so that once a stop has begun nothing of the call is sent, also after the
// stop has returned. Without it a stopped try would be followed by the next
// as soon as the stop ended.
//
// A stop may send requests of its own (reset's upload abort): those its
// Scope runs through own() are not stopped, by that stop or another;
// everything else stays stopped.
//
// Threads: any; the counters are atomics, a Call's mark belongs to its
// thread, and own() runs on the Scope's.

#include <functional>

class RequestStop {
public:
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        // Runs send with the calling thread's requests exempt from every
        // stop: the stop's own requests.
        void own(const std::function<void()>& send) const;
    };

    // One host call on the calling thread. A Call made while another lives
    // on the same thread keeps the outer call's mark.
    class Call {
    public:
        Call();
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        bool outer;
    };

    // Taken when a request starts: the mark of the thread's call, when one
    // lives, else the stops begun so far; within Scope::own, a mark no
    // stop reaches.
    static unsigned long long mark();
    // Whether a stop has begun since the mark, or one is under way.
    static bool stopped(unsigned long long mark);
};
