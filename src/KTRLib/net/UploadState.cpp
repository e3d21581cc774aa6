#include "net/UploadState.h"

#include <algorithm>
#include <cstring>

#include "core/Message.h"
#include "net/ApiClient.h"
#include "net/PresignedUrl.h"
#include "net/S3Utils.h"
#include "net/ServiceEndpoints.h"
#include "net/UrlText.h"

namespace {
constexpr int API_TRIES = 3;
}  // namespace

UploadState& UploadState::get() {
    static UploadState* state = new UploadState();
    return *state;
}

void UploadState::raiseStatus(long long value) {
    value = std::min(value, limit.load() - 1);
    long long current = status.load();
    // Parts are accepted in parallel: a later, smaller count must not win.
    while (value > current && !status.compare_exchange_weak(current, value)) {
    }
}

void UploadState::end(long long size) {
    const long long final = std::max(size, 1LL);
    std::lock_guard<std::mutex> lock(mutex);
    limit = final;
    status = final;
    running = false;
}

void UploadState::sendAbortOnce() {
    // While the engine stops, requests are refused: the host sends the
    // abort once the upload thread has ended (S3Utils::stopUpload).
    if (halt) return;
    std::string n, i;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (idKnown && idAborted) return;
        if (idKnown) idAborted = true;
        n = name;
        i = id;
    }
    S3Utils::CallReport report;
    S3Utils::callLambdaURL("/MultipartAction/", true, API_TRIES, "",
                           action(n, "&job=abort&uploadID=" + UrlText::percentEncode(i)), nullptr, &report);
    if (report.answered) return;
    // Not sent after all (the engine began to stop just after the check
    // above, or the service is away): a later call may send it.
    std::lock_guard<std::mutex> lock(mutex);
    if (idKnown && id == i) idAborted = false;
}

std::string UploadState::action(const std::string& name, const std::string& rest) {
    return "filename=" + UrlText::percentEncode(name) + rest;
}

void UploadState::printSizes(long long size) {
    printMessage("Storage Limit: " + std::to_string(S3Utils::getDatabaseNumberValue(1)));
    printMessage("Storage Used: " + std::to_string(S3Utils::getDatabaseNumberValue(0)));
    printMessage("Upload Size: " + std::to_string(size));
}

long UploadState::put(ConnectionPool& storage, const std::string& url, const char* data, long long length,
                      const std::atomic<bool>& stop, const std::function<void(long long)>& written) {
    std::string origin, target;
    if (!PresignedUrl::split(url, ServiceEndpoints::storageDomain(), origin, target)) return 0;
    printMessage(origin);
    long long sent = 0;
    HttpRequest request;
    request.method = HttpRequest::Method::Put;
    request.url = url;
    request.bodyLength = length;
    request.bodySource = [&](char* buffer, size_t capacity) -> long long {
        if (stop) return -1;
        const long long piece = std::min({PIECE_SIZE, static_cast<long long>(capacity), length - sent});
        if (piece <= 0) return 0;
        std::memcpy(buffer, data + sent, static_cast<size_t>(piece));
        sent += piece;
        if (written) written(sent);
        return piece;
    };
    request.limits = RequestLimits::stream();
    request.abort = &stop;
    // Only the status is used: the storage's reply, a short XML text at
    // most, is dropped as the API's error bodies are. An error status is
    // the answer however long its body; a success counts only whole.
    BodySink sink = BodySink::dropping(ApiClient::ERROR_BODY_BYTES);
    const HttpResult result = storage.perform(request, sink);
    if (result.replied()) return result.status;
    const bool cutError = result.outcome == HttpResult::Outcome::Stopped && sink.overflowed() && !stop &&
                          result.status != 0 && (result.status < 200 || result.status > 299);
    return cutError ? result.status : 0;
}
