#include "core/Message.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "core/ForkedChild.h"

namespace {

// Serialises whole lines across threads; stdio locks each call, but a line and
// its flush belong together.
std::mutex& printMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

void printTo(std::FILE* stream, const std::string& line) {
    if (ForkedChild::now()) {
        // A forked child's copies of this mutex and of the stream's lock
        // may stand held by a parent thread for ever: the whole line goes
        // out in one write of its own, past the stream's buffer.
        const std::string whole = line + '\n';
        for (size_t done = 0; done < whole.size();) {
            const ssize_t n = ::write(::fileno(stream), whole.data() + done, whole.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += size_t(n);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(printMutex());
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void printMessage(const std::string& line) { printTo(stdout, line); }

void printError(const std::string& line) { printTo(stderr, line); }

std::string failureReason(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

void printFailure(const std::string& what, const std::exception_ptr& failure) {
    printError(what + " failed: " + failureReason(failure));
}
