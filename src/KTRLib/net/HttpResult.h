#pragma once
// How one request ended (HttpClient::perform).

#include <string>

struct HttpResult {
    enum class Outcome {
        Replied,  // a whole reply came (any status)
        Failed,   // no whole reply: connection, TLS, time-out or protocol error
        Refused,  // the head was refused (a compressed encoding, an overlong
                  // head, the caller's check) or the request could not be sent
        Stopped,  // the body sink stopped at its cap, or the body source or
                  // the abort flag ended the request
    };

    Outcome outcome = Outcome::Failed;
    // Status of the final reply; 0 when no head came.
    long status = 0;
    // Body bytes that arrived and were offered to the sink.
    long long bodyBytes = 0;
    // Why the request did not reply, as one line: the client library's
    // name of the error and its number ("Couldn't connect to server (7)"),
    // or the reason of a refusal. Never holds a URL, header or body.
    std::string error;
    // The reply's body was (or was announced as) longer than the caller's
    // cap; set by callers that keep whole replies (ApiClient).
    bool tooLarge = false;

    bool replied() const { return outcome == Outcome::Replied; }
};
