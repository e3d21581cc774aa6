/*
 * Serves stored objects to the engine's ranged reads over HTTPS, and lets a test bend each reply.
 * The constructor points the engine's content address at this server, trusts its authority and
 * installs answer as the request handler. The test's thread changes objects, mode, pacing and
 * scripted failures under the mutex. Each request takes a snapshot of that state under the lock
 * and builds its reply without the lock, so a put during a transfer leaves the running reply on
 * the old bytes. Replies that must keep a status or range of their own go out chunked through
 * sendRaw or sendPaced.
 */
#include "support/ContentServer.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "net/RangedReadPool.h"
#include "net/TrustedCertificates.h"

namespace {

// "bytes=first-last" of a request; false when absent or of another form.
bool requestedRange(const httplib::Request& request, long long& first, long long& last) {
    // Only a closed range is accepted. An open "bytes=500-" or a suffix "bytes=-500" leaves sscanf
    // short of two fields, and the request then gets the whole object. From a list of ranges only
    // the first is read.
    const std::string value = request.get_header_value("Range");
    return std::sscanf(value.c_str(), "bytes=%lld-%lld", &first, &last) == 2 && first >= 0 && last >= first;
}

// Sends body chunked, with the status and headers the caller set: the HTTP
// library applies no range of its own to such a reply.
void sendRaw(httplib::Response& response, int status, std::string body, const std::string& type) {
    response.status = status;
    auto text = std::make_shared<std::string>(std::move(body));
    // The library passes the count of bytes already sent. Each call writes all that is left, and
    // the call after the last byte ends the chunked stream.
    response.set_chunked_content_provider(type, [text](size_t offset, httplib::DataSink& sink) {
        if (offset < text->size()) return sink.write(text->data() + offset, text->size() - offset);
        sink.done();
        return true;
    });
}

// A 206 of body, chunked, in pieces of step bytes (all at once for 0) one
// every `every`; with cut not -1 the connection breaks off after cut bytes.
void sendPaced(httplib::Response& response, std::string body, size_t step, std::chrono::milliseconds every,
               long long cut) {
    response.status = 206;
    auto text = std::make_shared<std::string>(std::move(body));
    // answer only passes a cut shorter than the range, so end never goes past the text.
    const size_t end = cut >= 0 ? size_t(cut) : text->size();
    response.set_chunked_content_provider(
        "application/octet-stream", [text, step, every, end](size_t offset, httplib::DataSink& sink) {
            if (offset >= end) {
                // Ended before the body did: no last chunk, the line breaks.
                if (end < text->size()) return false;
                sink.done();
                return true;
            }
            // Every piece but the first waits. A 10-byte body with step 4 goes out as 4, 4 and 2
            // bytes, with two pauses of `every` between them.
            if (step > 0 && offset > 0) std::this_thread::sleep_for(every);
            // With step 0 everything up to end goes in one write. With a cut of 6 on that 10-byte
            // body, 6 bytes go out and the next call returns false.
            const size_t n = std::min(step > 0 ? step : end - offset, end - offset);
            return sink.write(text->data() + offset, n);
        });
}

std::string contentRange(long long first, long long last, size_t total) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
}

}  // namespace

// An authority name of its own: tests trust it beside the service imitation's.
ContentServer::ContentServer()
    : server_(LoopbackServer::Scheme::Https, "Ferrox test content authority") {
    // Only the content address and the web origin change; the other addresses keep the values the
    // scope recorded.
    ServiceAddresses addresses = settings.previousAddresses();
    addresses.content = server_.origin() + CONTENT_PREFIX;
    addresses.origin = "https://app.test";
    settings.point(addresses);
    settings.trust(server_.authorityFile());
    // Drops the pool's open connections before any request can reach this server, so reads start
    // on new connections made under the new addresses and trust.
    RangedReadPool::reset();
    server_.setHandler([this](const httplib::Request& request, httplib::Response& response) {
        answer(request, response);
    });
}

ContentServer::~ContentServer() {
    // The pool's connections to this server are dropped before it stops. The settings scope,
    // declared first, is destroyed after the server and puts the addresses and trust back.
    RangedReadPool::reset();
    server_.stop();
}

void ContentServer::put(const std::string& path, std::vector<uint8_t> bytes) {
    // The copy into an immutable shared string happens outside the lock. Replies in flight hold
    // their own reference, so a later put does not change what they send.
    auto object = std::make_shared<const std::string>(bytes.begin(), bytes.end());
    std::lock_guard<std::mutex> lock(mutex);
    // Unique per put, as the storage's are per upload.
    objects[std::string(CONTENT_PREFIX) + path] = Object{std::move(object), "\"put-" + std::to_string(++puts) + "\""};
}

std::string ContentServer::etag(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = objects.find(std::string(CONTENT_PREFIX) + path);
    // An unknown path gives an empty string.
    return it == objects.end() ? std::string() : it->second.etag;
}

void ContentServer::setPace(size_t step, std::chrono::milliseconds every) {
    std::lock_guard<std::mutex> lock(mutex);
    paceStep = step;
    paceEvery = every;
}

void ContentServer::cutNext(std::vector<long long> after) {
    std::lock_guard<std::mutex> lock(mutex);
    // Cuts are appended: a call adds to those not yet used rather than replacing them.
    cuts.insert(cuts.end(), after.begin(), after.end());
}

std::string ContentServer::signedUrl(const std::string& path) const {
    // The query is never checked. answer looks objects up by request.path, which leaves the query
    // out.
    return server_.origin() + CONTENT_PREFIX + path + "?X-Expires=3600&X-Signature=c2lnbmVk";
}

void ContentServer::setMode(Mode m) {
    std::lock_guard<std::mutex> lock(mutex);
    mode = m;
}

void ContentServer::failNext(std::vector<int> statuses) {
    std::lock_guard<std::mutex> lock(mutex);
    failures.insert(failures.end(), statuses.begin(), statuses.end());
}

std::vector<std::string> ContentServer::ranges(const std::string& path) const {
    std::vector<std::string> out;
    const std::string wanted = std::string(CONTENT_PREFIX) + path;
    for (const auto& r : server_.requests()) {
        // Compares the target up to '?' (the whole target when there is none), so a signed URL's
        // query still matches. A request with no Range header adds an empty string.
        if (r.target.compare(0, r.target.find('?'), wanted) != 0) continue;
        const auto it = r.headers.find("Range");
        out.push_back(it == r.headers.end() ? std::string() : it->second);
    }
    return out;
}

void ContentServer::answer(const httplib::Request& request, httplib::Response& response) {
    std::shared_ptr<const std::string> object;
    Mode now;
    int failure = 0;
    size_t step;
    std::chrono::milliseconds every;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The ETag is set before any failure check, so error pages and 416 replies for a stored
        // object carry it too.
        const auto it = objects.find(request.path);
        if (it != objects.end()) {
            object = it->second.bytes;
            response.set_header("ETag", it->second.etag);
        }
        now = mode;
        // A scripted failure is used up by the next request, whatever path it names, and wins over
        // the mode. A status of 0 reads as no failure.
        if (!failures.empty()) {
            failure = failures.front();
            failures.pop_front();
        }
        step = paceStep;
        every = paceEvery;
    }
    if (failure != 0 || now == Mode::ErrorPage) {
        sendRaw(response, failure != 0 ? failure : 403, "<html><body>Access denied</body></html>", "text/html");
        return;
    }
    if (!object) {
        sendRaw(response, 404, "<html><body>No such key</body></html>", "text/html");
        return;
    }
    long long first = 0, last = 0;
    const bool ranged = requestedRange(request, first, last);
    if (now == Mode::IgnoreRange || !ranged) {
        response.status = 200;
        response.set_content(*object, "application/octet-stream");
        return;
    }
    const long long size = static_cast<long long>(object->size());
    // Example: a 100-byte object asked for bytes=100-120 gets 416, and bytes=90-200 is served as
    // 90-99.
    if (first >= size) {
        sendRaw(response, 416, "", "text/plain");
        return;
    }
    last = std::min(last, size - 1);
    long long cut = -1;
    if (now == Mode::Exact) {
        std::lock_guard<std::mutex> lock(mutex);
        // A cut is taken only when it is shorter than this range; otherwise it stays queued for a
        // longer exact reply. A cut of 4096 survives bytes=0-1023 and is used by bytes=0-65535.
        if (!cuts.empty() && cuts.front() < last - first + 1) {
            cut = cuts.front();
            cuts.pop_front();
        }
    }
    // Pacing or a cut means the body is sent by hand, so Content-Range is set here. With neither,
    // the library's own range handling below serves the reply.
    if (now == Mode::Exact && (step > 0 || cut >= 0)) {
        response.set_header("Content-Range", contentRange(first, last, object->size()));
        sendPaced(response, object->substr(size_t(first), size_t(last - first + 1)), step, every, cut);
        return;
    }
    if (now == Mode::Exact) {
        // The library cuts the object to the request's range and names it.
        response.set_content_provider(object->size(), "application/octet-stream",
                                      [object](size_t offset, size_t length, httplib::DataSink& sink) {
                                          return sink.write(object->data() + offset, length);
                                      });
        return;
    }
    // The hostile modes below announce one range in Content-Range while the bytes sent differ from
    // it or from the request.
    long long from = first, to = last;
    std::string body;
    if (now == Mode::WrongRange) {
        // Both ends move one byte later, clamped to the last byte. On a 100-byte object
        // bytes=10-19 becomes 11-20, and bytes=95-99 becomes 96-99, four bytes.
        from = std::min(first + 1, size - 1);
        to = std::min(last + 1, size - 1);
        body = object->substr(size_t(from), size_t(to - from + 1));
    } else {
        body = object->substr(size_t(first), size_t(last - first + 1));
        // Short sends one byte fewer, and Long ten 'x' bytes more, than the Content-Range
        // announces. A one-byte range under Short gives an empty body.
        if (now == Mode::Short) body.pop_back();
        if (now == Mode::Long) body.append(10, 'x');
    }
    response.set_header("Content-Range", contentRange(from, to, object->size()));
    sendRaw(response, 206, std::move(body), "application/octet-stream");
}
