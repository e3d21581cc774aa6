#include "core/Message.h"

#include <cstdio>
#include <mutex>

namespace {

// Serialises whole lines across threads; stdio locks each call, but a line and
// its flush belong together.
std::mutex& printMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

void printTo(std::FILE* stream, const std::string& line) {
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
