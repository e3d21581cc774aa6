#include "net/RangedReadPool.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "core/Cores.h"
#include "net/BodySink.h"
#include "net/ConnectionPool.h"
#include "net/HttpRequest.h"
#include "net/ResponseHead.h"
#include "net/ServiceEndpoints.h"
#include "net/UrlText.h"

namespace {

std::mutex poolMutex;
std::shared_ptr<ConnectionPool> pool;  // guarded by poolMutex; null until the first read

std::shared_ptr<ConnectionPool> currentPool() {
    std::lock_guard<std::mutex> lock(poolMutex);
    if (!pool) pool = ConnectionPool::create(static_cast<size_t>(hardwareThreads()));
    return pool;
}

void printLine(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// What one try saw of the reply's head.
struct Verdict {
    bool accepted = false;
    bool whole = false;  // a 200: the body is the whole file
    long long total = -1;
};

// Judges the head of a reply to "bytes=offset-last" before any body byte is
// kept.
bool judge(const ResponseHead& head, long long offset, int size, Verdict& verdict) {
    const long long last = offset + size - 1;
    const long long length = head.contentLength();
    if (head.getStatus() == 206) {
        ResponseHead::ContentRange range;
        if (!head.contentRange(range) || range.first != offset || range.last != last) return false;
        if (length >= 0 && length != size) return false;
        if (range.total >= 0 && range.total <= last) return false;
        verdict.total = range.total;
    } else if (head.getStatus() == 200) {
        // The server sent the whole file: only a read from its start can use
        // it, and only when the file holds the range.
        if (offset != 0 || (length >= 0 && length < size)) return false;
        verdict.whole = true;
        verdict.total = length;
    } else {
        return false;
    }
    verdict.accepted = true;
    return true;
}

bool tryOnce(ConnectionPool& connections, const HttpRequest& base, char* destination, long long offset, int size,
             long long* total, long* status) {
    Verdict verdict;
    HttpRequest request = base;
    request.acceptHead = [&](const ResponseHead& head) { return judge(head, offset, size, verdict); };
    BodySink sink = BodySink::intoBuffer(destination, size);
    const HttpResult result = connections.perform(request, sink);
    *status = result.status;
    if (!verdict.accepted) return false;
    bool delivered;
    if (verdict.whole) {
        // Stopped at the cap once the range was in: the rest is not wanted.
        delivered = result.bodyBytes >= size &&
                    (result.replied() || (result.outcome == HttpResult::Outcome::Stopped && sink.overflowed()));
    } else {
        delivered = result.replied() && result.bodyBytes == size;
    }
    if (delivered && total != nullptr) *total = verdict.total;
    return delivered;
}

}  // namespace

bool RangedReadPool::isContentUrl(const std::string& url) {
    if (!UrlText::refusal(url).empty()) return false;
    std::string base = ServiceEndpoints::content();
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty() || url.size() <= base.size() || url.compare(0, base.size(), base) != 0) return false;
    // The address must end where the path begins: "https://content.example"
    // must not admit "https://content.example.other" or a user part.
    return url[base.size()] == '/';
}

bool RangedReadPool::readData(const std::string& url, char* destination, long long offset, int size,
                              long long* total) {
    if (size < 1 || offset < 0 || destination == nullptr || !isContentUrl(url)) return false;
    const std::string range = "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + size - 1);
    HttpRequest request;
    request.url = url;
    request.headers = {{"Range", range},
                       {"Content-Type", "application/octet-stream"},
                       {"Origin", ServiceEndpoints::origin()}};
    request.limits = RequestLimits::node();
    const std::shared_ptr<ConnectionPool> connections = currentPool();
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        long status = 0;
        try {
            if (tryOnce(*connections, request, destination, offset, size, total, &status)) return true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Request failed, error: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "Request failed, error: unknown exception\n");
        }
        printLine(range);
        printLine("Gone Wrong");
        if (status != 0) printLine(std::to_string(status));
    }
    return false;
}

void RangedReadPool::reset() {
    std::shared_ptr<ConnectionPool> dropped;
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        dropped.swap(pool);
    }
    // The old pool goes here, or with the last read still using it.
}

size_t RangedReadPool::capacity() { return static_cast<size_t>(hardwareThreads()); }
