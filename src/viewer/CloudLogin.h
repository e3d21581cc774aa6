#pragma once
// The "Nimbrel Files" login: the engine's login (as the desktop viewer,
// product 5) and, when it succeeds, the user's file list, both on a thread
// of their own so that a slow or silent service never holds the window.
// The GUI thread starts it and polls for the outcome once per frame.
//
// Threads: Start, Finish and Wait on the GUI thread; the worker touches
// nothing but its own copies of the credentials and the engine's thread-
// safe cloud-service calls, and hands its outcome back through the future.

#include <future>
#include <optional>
#include <string>
#include <vector>

class CloudLogin {
public:
    // The desktop viewer's row of the service's product table.
    static constexpr int kProduct = 5;

    struct Outcome {
        int code = -1;                   // loginNimbrel's result
        std::vector<std::string> names;  // the files, when code is 0
    };

    // Starts logging in; false (nothing started) while a login runs.
    bool Start(const std::string& user, const std::string& password);
    // The outcome once the worker has ended; empty while it runs or when
    // none was started.
    std::optional<Outcome> Finish();
    // The same, waiting for the worker first (bounded by the engine's
    // time-outs): the program's end takes it up before the engine shuts down.
    std::optional<Outcome> Wait();
    bool isPending() const { return pending.valid(); }

    // The cloud names of a file list "/name,LastModified,Size,..." (UTF-8):
    // each piece between "/" up to its first "," (or its end), when that
    // name ends in ".KTR", in any case. Pieces whose name has another
    // ending (other kinds of file) give none, whatever their other fields.
    static std::vector<std::string> ParseFileList(const std::string& text);

private:
    std::future<Outcome> pending;
};
