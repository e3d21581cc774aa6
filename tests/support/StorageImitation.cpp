/*
 * Adds upload routes to a CloudServiceImitation and checks each request against the declared file.
 * action answers the multipart and small-upload requests with an upload id or a presigned URL into
 * /storage/, logging each one. store checks and records each PUT, then applies the fail, refuse
 * and hold rules the test set. One mutex guards all state. The condition variable changed wakes
 * waitForPart, held handlers and the destructor.
 */
#include "support/StorageImitation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "net/S3Utils.h"
#include "net/UrlText.h"

namespace {
// Every presigned URL carries this query parameter, and store answers 403 to any PUT target
// without it.
constexpr const char* SIGNATURE = "X-Amz-Signature=s3cr3t-sig";
}

StorageImitation::StorageImitation(CloudServiceImitation& service) : service(service) {
    service.setRoute("/MultipartAction/", [this](const httplib::Request& r) { return action(r); });
    service.setRoute("/storage/", [this](const httplib::Request& r) { return store(r); });
}

StorageImitation::~StorageImitation() {
    // The routes are removed first so that no new handler starts. Releasing then frees held
    // handlers, and the wait keeps this object alive until none is still running.
    service.setRoute("/MultipartAction/", nullptr);
    service.setRoute("/storage/", nullptr);
    release();
    // A held reply may still be on its way out.
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return active == 0; });
}

void StorageImitation::expectFile(std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    file = std::move(bytes);
}

void StorageImitation::failPartOnce(int part) {
    std::lock_guard<std::mutex> lock(mutex);
    failOnce.insert(part);
}

void StorageImitation::refusePart(int part) {
    std::lock_guard<std::mutex> lock(mutex);
    refused.insert(part);
}

void StorageImitation::failComplete() {
    std::lock_guard<std::mutex> lock(mutex);
    completeFails = true;
}

void StorageImitation::holdPart(int part) {
    std::lock_guard<std::mutex> lock(mutex);
    held.insert(part);
}

void StorageImitation::release() {
    std::lock_guard<std::mutex> lock(mutex);
    // released stays true until unhold(), so a part held after release() is not held at all.
    released = true;
    changed.notify_all();
}

bool StorageImitation::waitForPart(int part) {
    std::unique_lock<std::mutex> lock(mutex);
    // Returns false if the part has not arrived after 10 seconds.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived.count(part) != 0; });
}

void StorageImitation::unhold() {
    std::lock_guard<std::mutex> lock(mutex);
    held.clear();
    // arrived is cleared too, so waitForPart for the next upload waits for a new PUT.
    released = false;
    arrived.clear();
}

void StorageImitation::clearEvents() {
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
    arrived.clear();
}

std::vector<std::string> StorageImitation::events() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

size_t StorageImitation::count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<size_t>(std::count(log.begin(), log.end(), event));
}

int StorageImitation::mismatches() const {
    std::lock_guard<std::mutex> lock(mutex);
    return wrong;
}

// Called with the mutex held. ADD_FAILURE records a non-fatal failure, and the request is still
// answered.
void StorageImitation::fail(const std::string& why) {
    ++wrong;
    ADD_FAILURE() << why;
}

CloudServiceImitation::Reply StorageImitation::action(const httplib::Request& r) {
    // A wrong bearer token gets 401 before any state is touched or logged.
    if (r.get_header_value("Authorization") != std::string("Bearer ") + CloudServiceImitation::TOKEN)
        return CloudServiceImitation::status(401);
    const std::string job = r.get_param_value("job");
    const std::string filename = r.get_param_value("filename");
    const std::string storage = service.origin() + "/storage/?";
    std::lock_guard<std::mutex> lock(mutex);
    if (job == "init" || job == "smallupload") {
        name = filename;
        log.push_back(job);
        // fileSize is compared in whole mebibytes by integer division: a file of 3,500,000 bytes
        // must send fileSize=3.
        if (r.get_param_value("fileSize") != std::to_string(file.size() / 1048576)) fail("fileSize " + r.target);
        if (job == "init") return CloudServiceImitation::value(UPLOAD_ID);
        // The small-upload URL carries key=, which store uses to tell a whole file from a part.
        return CloudServiceImitation::value(storage + "key=" + UrlText::percentEncode(filename) + "&" + SIGNATURE);
    }
    // Every later action must name the file that the last init or smallupload named.
    if (filename != name) fail("filename of " + job);
    if (job == "upload") {
        log.push_back("upload " + r.get_param_value("partNumber"));
        if (r.get_param_value("uploadID") != UPLOAD_ID) fail("uploadID of a part");
        return CloudServiceImitation::value(storage + "uploadId=" + r.get_param_value("uploadID") +
                                            "&partNumber=" + r.get_param_value("partNumber") + "&" + SIGNATURE);
    }
    // This check comes before the success branch, so a failed complete never adds the file to the
    // service's list.
    if (job == "complete" && completeFails) {
        log.push_back("complete 500");
        return CloudServiceImitation::status(500);
    }
    if (job == "complete" || job == "abort") {
        log.push_back(job == "complete" ? "complete" : "abort " + filename + " " + r.get_param_value("uploadID"));
        if (job == "complete") {
            auto files = service.files();
            files.push_back({"eu/xyz/" + filename, "2026-12-14T23:00:00.000Z", static_cast<long long>(file.size())});
            service.setFiles(files);
        }
        return CloudServiceImitation::value("ok");
    }
    return CloudServiceImitation::status(400);
}

CloudServiceImitation::Reply StorageImitation::store(const httplib::Request& r) {
    std::unique_lock<std::mutex> lock(mutex);
    if (r.method != "PUT" || r.target.find(SIGNATURE) == std::string::npos) {
        fail("not a signed PUT: " + r.method);
        return CloudServiceImitation::status(403);
    }
    if (r.has_header("Content-Type")) fail("a PUT carries Content-Type");
    if (r.get_header_value("Content-Length") != std::to_string(r.body.size())) fail("Content-Length");
    if (r.has_param("key")) {
        log.push_back("put small");
        if (r.body != file) fail("small upload bytes");
        auto files = service.files();
        files.push_back({"eu/xyz/" + r.get_param_value("key"), "2026-12-14T23:00:00.000Z",
                         static_cast<long long>(r.body.size())});
        // The lock is released before service.setFiles is called, so that call runs outside this
        // object's mutex.
        lock.unlock();
        service.setFiles(files);
        return CloudServiceImitation::value("");
    }
    const int part = std::stoi(r.get_param_value("partNumber"));
    log.push_back("put " + std::to_string(part));
    // Parts are 1-based: part 3 starts at 2 * UPLOAD_PART_SIZE, the last part is shorter, and a
    // part past the end must be empty.
    const size_t offset = static_cast<size_t>(part - 1) * S3Utils::UPLOAD_PART_SIZE;
    const size_t length = offset < file.size() ? std::min<size_t>(S3Utils::UPLOAD_PART_SIZE, file.size() - offset) : 0;
    if (r.get_param_value("uploadId") != UPLOAD_ID) fail("part of another upload");
    if (r.body.size() != length || file.compare(offset, length, r.body) != 0)
        fail("bytes of part " + std::to_string(part));
    // The arrival is recorded and announced before any hold, so waitForPart also sees a part that
    // is being held.
    arrived.insert(part);
    changed.notify_all();
    if (held.count(part) != 0) {
        // active lets the destructor wait for this handler. The wait releases the mutex until
        // release() sets released.
        ++active;
        changed.wait(lock, [this] { return released; });
        --active;
        changed.notify_all();
    }
    // A refused part is answered 500 every time. failOnce.erase removes the part, so it fails only
    // on its first PUT, and a held part fails only after it is released.
    if (refused.count(part) != 0 || failOnce.erase(part) != 0) return CloudServiceImitation::status(500);
    return CloudServiceImitation::Reply{200, "", {}};
}
