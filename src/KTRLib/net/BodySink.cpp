/*
 * Passes a response body to a receiver up to a byte cap. write counts every byte offered, forwards
 * only what still fits, and reports overflow or a receiver's refusal to the caller.
 */
#include "net/BodySink.h"

#include <cstring>

// A negative cap is treated as 0, so every byte counts as overflow.
BodySink::BodySink(Receiver receiver, long long cap) : receiver(std::move(receiver)), cap(cap < 0 ? 0 : cap) {}

BodySink BodySink::intoBuffer(char* destination, long long capacity) {
    long long copied = 0;
    return BodySink(
        [destination, copied](const char* data, size_t length) mutable {
            std::memcpy(destination + copied, data, length);
            copied += static_cast<long long>(length);
            return true;
        },
        capacity);
}

BodySink BodySink::intoString(std::string& text, long long cap) {
    return BodySink(
        [&text](const char* data, size_t length) {
            text.append(data, length);
            return true;
        },
        cap);
}

BodySink BodySink::dropping(long long cap) {
    return BodySink([](const char*, size_t) { return true; }, cap);
}

bool BodySink::write(const char* data, size_t length) {
    // For example, with a cap of 10, 8 bytes already offered and 5 more arriving, room is 2, two
    // bytes are kept and false is returned.
    const long long room = cap - (offered < cap ? offered : cap);
    const size_t kept = static_cast<long long>(length) < room ? length : static_cast<size_t>(room);
    offered += static_cast<long long>(length);
    // A refusal by the receiver is recorded apart from overflow, so callers can tell the two
    // apart.
    if (kept > 0 && !receiver(data, kept)) {
        receiverStopped = true;
        return false;
    }
    return kept == length;
}
