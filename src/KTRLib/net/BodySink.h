#pragma once
// Where a reply body goes, with a cap: the receiver is handed the body piece
// by piece until cap bytes have come; the piece that passes the cap is cut
// at it and the transfer stops there, so a hostile or mistaken server never
// makes the engine read or keep more than it asked for.
//
// Threads: one sink serves one request on the requesting thread.

#include <cstddef>
#include <functional>
#include <string>

class BodySink {
public:
    // Takes one piece; false stops the transfer.
    using Receiver = std::function<bool(const char* data, size_t length)>;

    BodySink(Receiver receiver, long long cap);
    // Copies the body into destination, at most capacity bytes.
    static BodySink intoBuffer(char* destination, long long capacity);
    // Appends the body to text, at most cap bytes.
    static BodySink intoString(std::string& text, long long cap);
    // Drops the body: the piece that passes cap stops the transfer, so that
    // a short body is read whole (and the connection kept), a long one not
    // waited for.
    static BodySink dropping(long long cap);

    // Offers one piece; false when the transfer must stop (the receiver
    // said so, or the body passed the cap).
    bool write(const char* data, size_t length);
    // Bytes offered so far, including those past the cap.
    long long received() const { return offered; }
    // Whether more than cap bytes came.
    bool overflowed() const { return offered > cap; }
    // Whether the receiver (not the cap) stopped the transfer.
    bool stoppedByReceiver() const { return receiverStopped; }

private:
    Receiver receiver;
    long long cap;
    long long offered = 0;
    bool receiverStopped = false;
};
