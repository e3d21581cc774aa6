#include "net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "net/CallDeadline.h"
#include "net/Endpoint.h"
#include "net/RequestStop.h"
#include "net/ResponseHead.h"
#include "net/TrustedCertificates.h"
#include "net/UrlText.h"

namespace {

using Clock = std::chrono::steady_clock;

// What one transfer has seen; the callbacks below share it through their
// user pointer.
struct Transfer {
    const HttpRequest& request;
    BodySink& sink;
    ResponseHead head;
    bool headDone = false;
    long long headBytes = 0;
    bool refused = false;
    std::string refusal;
    bool sinkStopped = false;
    bool sourceCancelled = false;
    bool aborted = false;
    bool tooSlow = false;
    std::exception_ptr thrown;
    long long sent = 0;
    const Clock::time_point started = Clock::now();
    Clock::time_point windowStart = started;
    long long movedAtWindowStart = 0;
    // The engine-wide stop as it was when the request began.
    const unsigned long long stopMark;
    // The deadline of the call this request is part of, or null.
    CallDeadline* const deadline;

    Transfer(const HttpRequest& request, BodySink& sink, unsigned long long stopMark, CallDeadline* deadline)
        : request(request), sink(sink), stopMark(stopMark), deadline(deadline) {}

    // Body bytes the call can use: those of a 2xx reply. An error body is
    // never used, so it buys the call no time.
    long long usable() const {
        const long status = head.getStatus();
        return status >= 200 && status < 300 ? sink.received() : 0;
    }

    void refuse(const std::string& why) {
        refused = true;
        refusal = why;
    }

    // The head is complete: judged once, before the first body byte.
    bool judgeHead() {
        headDone = true;
        if (!head.isPlainBody()) {
            refuse("Encoded reply refused");
            return false;
        }
        if (!head.hasOneLength()) {
            refuse("Reply with conflicting Content-Length headers refused");
            return false;
        }
        if (request.acceptHead && !request.acceptHead(head)) {
            refuse("Reply refused (status " + std::to_string(head.getStatus()) + ")");
            return false;
        }
        return true;
    }
};

// The library is C: an exception of a callback must not pass through it. It
// is kept, the transfer ends, and perform throws it again.
template <typename Body>
size_t guarded(void* user, size_t failure, Body body) {
    auto* t = static_cast<Transfer*>(user);
    try {
        return body(*t);
    } catch (...) {
        t->thrown = std::current_exception();
        return failure;
    }
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    return guarded(user, 0, [&](Transfer& t) -> size_t {
        t.headBytes += static_cast<long long>(length);
        if (t.headBytes > HttpClient::MAX_HEAD_BYTES) {
            t.refuse("Reply head too long");
            return 0;
        }
        const std::string line(data, length);
        if (t.head.startStatusLine(line)) return length;
        if (line == "\r\n" || line == "\n") {
            // An interim 1xx reply is followed by the real one.
            if (t.head.getStatus() >= 100 && t.head.getStatus() < 200) return length;
            return t.judgeHead() ? length : 0;
        }
        t.head.addHeaderLine(line);
        return length;
    });
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    return guarded(user, 0, [&](Transfer& t) -> size_t {
        if (!t.headDone && !t.judgeHead()) return 0;
        if (t.sink.write(data, length)) return length;
        t.sinkStopped = true;
        return 0;
    });
}

size_t onUpload(char* buffer, size_t size, size_t count, void* user) {
    const size_t capacity = size * count;
    return guarded(user, CURL_READFUNC_ABORT, [&](Transfer& t) -> size_t {
        long long n;
        if (t.request.bodySource) {
            n = t.request.bodySource(buffer, capacity);
        } else {
            const std::string& body = t.request.body;
            n = static_cast<long long>(std::min(capacity, body.size() - static_cast<size_t>(t.sent)));
            std::memcpy(buffer, body.data() + t.sent, static_cast<size_t>(n));
        }
        if (n < 0 || static_cast<size_t>(n) > capacity) {
            t.sourceCancelled = true;
            return CURL_READFUNC_ABORT;
        }
        t.sent += n;
        return static_cast<size_t>(n);
    });
}

// Called by the library at least once a second while a transfer runs.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if ((t->request.abort != nullptr && t->request.abort->load()) || RequestStop::stopped(t->stopMark)) {
        t->aborted = true;
        return 1;
    }
    // What the reply announces buys no time: only what it has brought.
    if (t->deadline != nullptr && t->deadline->passed(t->usable())) {
        t->tooSlow = true;
        return 1;
    }
    const RequestLimits& limits = t->request.limits;
    const Clock::time_point now = Clock::now();
    if (limits.slowSeconds <= 0) return 0;
    if (now - t->windowStart < std::chrono::seconds(limits.slowSeconds)) return 0;
    // Body bytes only: header lines and chunk framing do not count.
    const long long moved = t->sink.received() + t->sent;
    if (moved - t->movedAtWindowStart < limits.minBytesPerSecond * limits.slowSeconds) {
        t->tooSlow = true;
        return 1;
    }
    t->windowStart = now;
    t->movedAtWindowStart = moved;
    return 0;
}

// The system's bundle, parsed once per process. Left to the TLS library,
// the bundle file (about 150 certificates) is parsed again for every new
// handle: tens of milliseconds of CPU each, serialised on the library's
// global locks when several connections start at once. Null when the client
// library names no bundle or it cannot be read: the library then reads its
// own as before.
const TrustedCertificates* systemTrust() {
    static const TrustedCertificates* const trust = [] {
        std::string path;
        if (CURL* probe = curl_easy_init()) {
            char* builtIn = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &builtIn) == CURLE_OK && builtIn != nullptr) path = builtIn;
            curl_easy_cleanup(probe);
        }
        // Kept for the life of the process: connections of any thread may
        // still be handshaking while it exits.
        return TrustedCertificates::readBundle(path).release();
    }();
    return trust;
}

// Called for each new TLS context of a handle, on the thread performing the
// request. user is the pool's extra set, or null.
CURLcode onTlsContext(CURL*, void* context, void* user) {
    auto* tls = static_cast<SSL_CTX*>(context);
    const TrustedCertificates* system = systemTrust();
    if (system != nullptr && !system->addTo(tls)) return CURLE_SSL_CERTPROBLEM;
    const auto* extra = static_cast<const TrustedCertificates*>(user);
    if (extra != nullptr && !extra->addTo(tls)) return CURLE_SSL_CERTPROBLEM;
    return CURLE_OK;
}

std::string libraryError(CURLcode code) {
    return std::string(curl_easy_strerror(code)) + " (" + std::to_string(static_cast<int>(code)) + ")";
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr) throw std::bad_alloc();
        list = next;
    }
};

bool headersAreClean(const HttpRequest& request) {
    if (UrlText::hasControlBytes(request.bearerToken)) return false;
    for (const auto& h : request.headers) {
        if (h.first.empty() || UrlText::hasControlBytes(h.first) || UrlText::hasControlBytes(h.second)) return false;
        if (h.first.find(':') != std::string::npos || h.first.find(' ') != std::string::npos) return false;
    }
    return true;
}

void setOptions(CURL* curl, const HttpRequest& request, Transfer& transfer, HeaderList& headers,
                const TrustedCertificates* extraTrust) {
    const RequestLimits& limits = request.limits;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Signed URLs are sent exactly as they were given.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // Worker threads must not get signals; name look-ups use the library's
    // own thread instead of alarms.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A request ended (stopped, past its deadline) while that thread still
    // waits on a name server returns at once: the library leaves the thread
    // to end by itself instead of joining it, which would hold the caller
    // for the resolver's own time-outs (10 s and more).
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectSeconds) * 1000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalMilliseconds));
    if (limits.slowSeconds > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.minBytesPerSecond);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.slowSeconds));
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const bool ownSystemStore = systemTrust() != nullptr;
    if (ownSystemStore || extraTrust != nullptr) {
        // Each connection's store is its own and filled from the sets parsed
        // once: the library's cached copy of the system store must not
        // receive the test authority. The directory of the system store
        // stays, looked up lazily as before.
        curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        if (ownSystemStore) curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, onTlsContext);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<TrustedCertificates*>(extraTrust));
    }
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, HttpClient::RECEIVE_BUFFER_BYTES);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    for (const auto& h : request.headers) headers.add(h.first + ": " + h.second);
    if (!request.bearerToken.empty()) headers.add("Authorization: Bearer " + request.bearerToken);
    switch (request.method) {
    case HttpRequest::Method::Get:
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        break;
    case HttpRequest::Method::Post:
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        headers.add("Expect:");
        break;
    case HttpRequest::Method::Put:
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, onUpload);
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.bodySource ? request.bodyLength : request.body.size()));
        headers.add("Expect:");
        break;
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
}

HttpResult finish(CURL* curl, CURLcode code, const Transfer& t) {
    HttpResult result;
    result.bodyBytes = t.sink.received();
    result.status = t.head.getStatus();
    if (code == CURLE_OK) {
        result.outcome = HttpResult::Outcome::Replied;
        long status = 0;
        if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0)
            result.status = status;
    } else if (t.refused) {
        result.outcome = HttpResult::Outcome::Refused;
        result.error = t.refusal;
    } else if (t.sinkStopped || t.sourceCancelled || t.aborted) {
        result.outcome = HttpResult::Outcome::Stopped;
        result.error = t.aborted ? "Request aborted" : t.sinkStopped ? "Reply body stopped" : "Request body cancelled";
    } else {
        result.outcome = HttpResult::Outcome::Failed;
        result.error = libraryError(t.tooSlow ? CURLE_OPERATION_TIMEDOUT : code);
    }
    return result;
}

}  // namespace

void HttpClient::initialise() {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) throw std::runtime_error("Cannot set up the HTTP client: " + libraryError(initialised));
}

HttpResult HttpClient::unsent(HttpResult::Outcome outcome, const std::string& why) {
    HttpResult result;
    result.outcome = outcome;
    result.error = why;
    return result;
}

HttpResult HttpClient::timedOut() { return unsent(HttpResult::Outcome::Failed, libraryError(CURLE_OPERATION_TIMEDOUT)); }

void* HttpClient::openHandle() {
    initialise();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) throw std::runtime_error("Cannot create an HTTP client");
    return curl;
}

void HttpClient::closeHandle(void* handle) { curl_easy_cleanup(static_cast<CURL*>(handle)); }

HttpResult HttpClient::perform(void* handle, const HttpRequest& request, BodySink& sink,
                               const TrustedCertificates* extraTrust) {
    CURL* curl = static_cast<CURL*>(handle);
    std::string why;
    if (!Endpoint::parse(request.url, &why) || !headersAreClean(request))
        return unsent(HttpResult::Outcome::Refused,
                      why.empty() ? "Request header refused" : "Unsupported URL (" + why + ")");
    const unsigned long long stopMark = RequestStop::mark();
    CallDeadline* const deadline = CallDeadline::current();
    if (RequestStop::stopped(stopMark)) return unsent(HttpResult::Outcome::Stopped, "Request aborted");
    if (deadline != nullptr && deadline->passed(0)) return timedOut();
    // The previous request's options go; its connection, TLS sessions and
    // name cache stay for reuse.
    curl_easy_reset(curl);
    Transfer transfer(request, sink, stopMark, deadline);
    HeaderList headers;
    setOptions(curl, request, transfer, headers, extraTrust);
    const CURLcode code = curl_easy_perform(curl);
    const HttpResult result = finish(curl, code, transfer);
    if (deadline != nullptr) deadline->brought(transfer.usable());
    // The request's strings and callbacks must not outlive this call.
    curl_easy_reset(curl);
    if (transfer.thrown) std::rethrow_exception(transfer.thrown);
    return result;
}
