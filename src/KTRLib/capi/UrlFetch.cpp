// Plain URL fetch for hosts: a small text from any web server.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "FerroxEngine.h"
#include "core/ForkedChild.h"
#include "net/PlainFetch.h"

extern "C" {

FERROX_API int getURLData(const char* host, const char* path, char* out) {
    if (ForkedChild::refuses()) return 0;
    if (host == nullptr || path == nullptr || out == nullptr) return 0;
    try {
        // The body arrives in a string of its own and is copied only once
        // the request has ended: a failed request leaves out untouched.
        const std::string body = PlainFetch::simpleGet(host, path, FERROX_URL_DATA_MAX);
        std::memcpy(out, body.data(), body.size());
        return static_cast<int>(body.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Request failed, error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Request failed, error: unknown\n");
    }
    return 0;
}
}
