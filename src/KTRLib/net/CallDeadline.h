#pragma once
// One deadline for every request of one call whose reply only the server
// can size (the file list): its tries, the rounds that ask for it again and
// the account requests between them. The call may last the fixed part of
// the sized bound plus the bytes its replies have brought so far at the
// floor rate (RequestLimits::boundSeconds), and never longer than the bound
// of the largest reply it takes. What a reply announces buys no time, nor
// does the body of an error reply, which the call never uses: a server that
// trickles, or answers try after try slowly with an error, holds the call
// about the fixed part, while a reply that keeps the floor rate is never cut.
//
// A Scope makes a deadline its thread's current one: every request that
// thread performs while the scope lives shares it (HttpClient checks it at
// least once a second, ConnectionPool waits for a handle no longer than it
// allows). A scope opened while another lives on the same thread joins the
// outer deadline, so a host call keeps one bound however its steps nest.
//
// Threads: a deadline belongs to the thread of its scope and is used only there.

#include <chrono>
#include <memory>

class CallDeadline {
public:
    using Clock = std::chrono::steady_clock;

    class Scope {
    public:
        // A call that takes replies of at most maxBytes in all.
        explicit Scope(long long maxBytes);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::unique_ptr<CallDeadline> own;  // null when it joined an outer scope
    };

    // The calling thread's deadline, or null.
    static CallDeadline* current();
    // Whether the calling thread's call is past its deadline.
    static bool expired();

    // Whether the call is past its bound, counting inFlight more bytes that
    // the request running now has brought.
    bool passed(long long inFlight) const;
    // When the call ends if nothing more is brought.
    Clock::time_point end() const;
    // A request of the call ended having brought bytes.
    void brought(long long bytes);

private:
    explicit CallDeadline(long long maxBytes);

    const Clock::time_point start;
    const Clock::time_point latest;
    long long total = 0;
};
