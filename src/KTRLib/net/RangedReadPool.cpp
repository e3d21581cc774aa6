#include "net/RangedReadPool.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "core/Cores.h"
#include "core/Message.h"
#include "net/BodySink.h"
#include "net/ConnectionPool.h"
#include "net/Endpoint.h"
#include "net/HttpRequest.h"
#include "net/RequestStop.h"
#include "net/ResponseHead.h"
#include "net/ServiceEndpoints.h"

namespace {

std::mutex poolMutex;
std::shared_ptr<ConnectionPool> pool;  // guarded by poolMutex; null until the first read

std::shared_ptr<ConnectionPool> currentPool() {
    std::lock_guard<std::mutex> lock(poolMutex);
    if (!pool) pool = ConnectionPool::create(static_cast<size_t>(hardwareThreads()));
    return pool;
}

// What one try saw of the reply's head.
struct Verdict {
    bool accepted = false;
    bool whole = false;  // a 200: the body is the whole file
    long long total = -1;
    std::string validator;
};

// Judges the head of a reply to "bytes=offset-last" before any body byte is
// kept.
bool judge(const ResponseHead& head, long long offset, long long size, Verdict& verdict) {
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
    verdict.validator = head.header("ETag");
    if (verdict.validator.empty()) verdict.validator = head.header("Last-Modified");
    verdict.accepted = true;
    return true;
}

// One try for bytes [offset, offset + size). kept: the bytes of an accepted
// reply that are in destination, whole or not.
struct Try {
    Verdict verdict;
    HttpResult result;
    long long kept = 0;
    bool delivered = false;
};

Try tryOnce(ConnectionPool& connections, const HttpRequest& base, char* destination, long long offset,
            long long size, std::chrono::milliseconds left) {
    Try t;
    HttpRequest request = base;
    request.acceptHead = [&](const ResponseHead& head) { return judge(head, offset, size, t.verdict); };
    request.limits.totalMilliseconds = left.count();
    BodySink sink = BodySink::intoBuffer(destination, size);
    t.result = connections.perform(request, sink);
    if (!t.verdict.accepted) return t;
    t.kept = t.result.bodyBytes < size ? t.result.bodyBytes : size;
    if (t.verdict.whole) {
        // Stopped at the cap once the range was in: the rest is not wanted.
        t.delivered = t.result.bodyBytes >= size &&
                      (t.result.replied() || (t.result.outcome == HttpResult::Outcome::Stopped && sink.overflowed()));
    } else {
        t.delivered = t.result.replied() && t.result.bodyBytes == size;
    }
    return t;
}

std::string rangeText(long long first, long long last) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

bool RangedReadPool::contentIsHttps() {
    const std::optional<Endpoint> base = Endpoint::parse(ServiceEndpoints::content());
    return base && base->getScheme() == "https";
}

bool RangedReadPool::isContentUrl(const std::string& url) {
    const std::optional<Endpoint> base = Endpoint::parse(ServiceEndpoints::content());
    const std::optional<Endpoint> endpoint = Endpoint::parse(url);
    if (!base || !endpoint || base->getScheme() != "https" || !endpoint->sameOrigin(*base) || !endpoint->hasPath())
        return false;
    // The path lies under the base's: "https://content.example/files" must
    // not admit "/filesother/...".
    std::string prefix = base->hasPath() ? base->getPath() : std::string();
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    prefix += '/';
    return endpoint->getPath().compare(0, prefix.size(), prefix) == 0;
}

bool RangedReadPool::readData(const std::string& url, char* destination, long long offset, int size, Seen* seen) {
    return read(url, destination, offset, size, RequestLimits::node(size), seen);
}

bool RangedReadPool::readTable(const std::string& url, char* destination, int size, Seen* seen) {
    return read(url, destination, 0, size, RequestLimits::sized(size), seen);
}

bool RangedReadPool::read(const std::string& url, char* destination, long long offset, int size,
                          const RequestLimits& limits, Seen* seen) {
    if (size < 1 || offset < 0 || destination == nullptr || !isContentUrl(url)) return false;
    const long long last = offset + size - 1;
    HttpRequest request;
    request.url = url;
    request.limits = limits;
    const std::shared_ptr<ConnectionPool> connections = currentPool();
    // A try that a stop ended ends the read: the next try would go out as
    // soon as the stop returned (the mark is the host call's, when the read
    // is one step of a call).
    const unsigned long long stopMark = RequestStop::mark();
    // The tries share one bound, sized by the range: a slow server gets no
    // more time by failing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.totalMilliseconds);
    // Bytes [offset, offset + done) are in destination, all from one reply
    // or from replies of the same file.
    long long done = 0;
    Verdict first;
    std::string error;
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const std::string range = rangeText(offset + done, last);
        request.headers = {{"Range", range},
                           {"Content-Type", "application/octet-stream"},
                           {"Origin", ServiceEndpoints::origin()}};
        long status = 0;
        try {
            const Try t =
                tryOnce(*connections, request, destination + done, offset + done, size - done, left);
            status = t.result.status;
            error = !t.result.error.empty() ? t.result.error
                    : t.verdict.accepted    ? "Reply of the wrong length"
                                            : "Reply refused (status " + std::to_string(status) + ")";
            if (t.verdict.accepted) {
                // A file stored again meanwhile: what came before is of the
                // old one, and this reply starts in its middle.
                const bool sameFile = done == 0 || (t.verdict.total == first.total &&
                                                    t.verdict.validator == first.validator);
                if (!sameFile) {
                    done = 0;
                } else {
                    if (done == 0) first = t.verdict;
                    if (t.delivered) {
                        if (seen != nullptr) {
                            seen->total = first.total;
                            seen->validator = first.validator;
                            seen->error.clear();
                        }
                        return true;
                    }
                    // Only a transfer that broke off keeps its bytes: a reply
                    // that ended short or ran long is not trusted for any.
                    if (t.result.outcome == HttpResult::Outcome::Failed) done += t.kept;
                }
            }
        } catch (const std::exception& e) {
            error = e.what();
            printError(std::string("Request failed, error: ") + e.what());
        } catch (...) {
            error = "unknown exception";
            printError("Request failed, error: unknown exception");
        }
        printMessage(range);
        printMessage("Gone Wrong");
        if (status != 0) printMessage(std::to_string(status));
        if (RequestStop::stopped(stopMark)) break;
    }
    if (seen != nullptr) seen->error = error;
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
