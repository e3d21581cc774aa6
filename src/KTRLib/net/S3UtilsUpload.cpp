// Uploads to the user's storage: starting, aborting and following them, and
// the small upload (one PUT). The multipart upload is MultipartUpload.
//
// Threads: uploadFile, abortUpload, stopUpload and getUploadProgress run on
// the host thread; doSmallUpload and doUpload on the upload thread, which
// uploadFile starts and which stopUpload (reset, shutdown) or the next
// uploadFile joins. State: UploadState.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <sstream>

#include "core/Message.h"
#include "core/Utf8.h"
#include "net/CallDeadline.h"
#include "net/MultipartUpload.h"
#include "net/RequestStop.h"
#include "net/S3Utils.h"
#include "net/UploadState.h"

namespace {

constexpr int API_TRIES = 3;
constexpr long long MIB = 1048576;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The file opened for reading when it is a regular file, with its size.
File openRegular(const std::wstring& path, long long& size) {
    size = -1;
    File file(std::fopen(toUtf8(path).c_str(), "rb"));
    struct stat info {};
    if (!file || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return File();
    size = static_cast<long long>(info.st_size);
    return file;
}

void runUpload(const std::wstring& path, bool small) {
    try {
        if (small) {
            S3Utils::doSmallUpload(path);
        } else {
            S3Utils::doUpload(path);
        }
    } catch (...) {
        printFailure("The upload");
        // Whatever failed, the host must see the upload end.
        UploadState& s = UploadState::get();
        s.end(s.limit.load());
    }
}

}  // namespace

std::wstring S3Utils::remoteName(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::string S3Utils::refreshUploadFilename(const std::string& name) {
    UploadState& s = UploadState::get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!name.empty()) s.name = name;
    return s.name;
}

std::string S3Utils::refreshUploadID(const std::string& id) {
    UploadState& s = UploadState::get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!id.empty()) s.id = id;
    return s.id;
}

bool S3Utils::uploadFile(const std::wstring& path) {
    UploadState& s = UploadState::get();
    long long size;
    const bool readable = static_cast<bool>(openRegular(path, size));
    std::lock_guard<std::mutex> threadLock(s.threadMutex);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.running) return false;
    }
    // The previous upload has ended; its thread has only to return.
    if (s.thread.joinable()) s.thread.join();
    s.status = 0;
    const bool loggedIn = refreshLoggedIn();
    const bool start = loggedIn && readable;
    if (start) {
        // Cleared here, not on the upload thread: an abort that follows this
        // call at once must reach the upload.
        s.abort = false;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.running = true;
            s.idKnown = false;
            s.idAborted = false;
        }
        s.thread = std::thread(runUpload, path, size < UPLOAD_PART_SIZE);
    } else if (loggedIn) {
        // Refused before any request; the host sees it ended.
        s.end(1);
    }
    printMessage("Upload Started");
    return start;
}

bool S3Utils::doSmallUpload(const std::wstring& path) {
    // One upload at a time (uploadFile sees to it), so one buffer serves all.
    static char buffer[UPLOAD_PART_SIZE];
    UploadState& s = UploadState::get();
    s.status = 0;
    s.limit = 100;
    long long size;
    File file = openRegular(path, size);
    // The file is read whole before any request: one that cannot be read,
    // grew past the buffer or shrank is refused and nothing is sent.
    const size_t got = file ? std::fread(buffer, 1, UPLOAD_PART_SIZE, file.get()) : 0;
    if (!file || size >= UPLOAD_PART_SIZE || static_cast<long long>(got) != size) {
        s.end(1);
        return false;
    }
    file.reset();
    UploadState::printSizes(size);
    const std::string name = toUtf8(remoteName(path));
    s.limit = std::max(size, 1LL);
    if (s.abort) {
        s.end(1);
        return false;
    }
    std::string url = callLambdaURL("/MultipartAction/", true, API_TRIES, "",
                                    UploadState::action(name, "&job=smallupload&fileSize=" + std::to_string(size / MIB)),
                                    nullptr);
    refreshUploadFilename(name);
    // An abort that came while the URL was asked for still stops the upload
    // before its PUT; once the PUT runs only the engine's shutdown cuts it.
    if (url.empty() || s.abort) {
        s.end(1);
        return false;
    }
    const long code = UploadState::put(*ConnectionPool::create(1), url, buffer, size, s.halt,
                                       [&s](long long written) { s.raiseStatus(written); });
    std::fill(url.begin(), url.end(), '\0');
    const bool accepted = code == 200 || code == 206;
    if (accepted) {
        printMessage(std::to_string(code));
        callLambdaURL("/ListFiles/", true, API_TRIES, "", "", nullptr, nullptr, S3Utils::LIST_REPLY_BYTES);
    } else {
        // Said as a multipart upload that failed says it: the progress
        // reaches its end either way.
        printMessage("ERROR : Upload Failed");
    }
    s.end(size);
    return accepted;
}

bool S3Utils::doUpload(const std::wstring& path) {
    MultipartUpload upload(path);
    return upload.run();
}

void S3Utils::abortUpload() {
    UploadState& s = UploadState::get();
    s.abort = true;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // A running upload that has no upload id yet aborts itself once the
        // service gives it one; there is nothing to abort before that.
        if (s.running && !s.idKnown) return;
    }
    // A host call: its tries share one deadline.
    CallDeadline::Scope deadline(0);
    s.sendAbortOnce();
}

void S3Utils::waitForUpload() {
    UploadState& s = UploadState::get();
    std::lock_guard<std::mutex> threadLock(s.threadMutex);
    if (s.thread.joinable()) s.thread.join();
}

void S3Utils::stopUpload() {
    UploadState& s = UploadState::get();
    s.abort = true;
    s.halt = true;
    // Whatever the upload thread waits on (a PUT, an action, the closing
    // file list) ends within about a second and nothing new is sent, so the
    // join is short and no request holds the API client meanwhile. The stop
    // lasts through the abort action too: however long the service takes
    // to answer it, no other request of the engine starts meanwhile.
    RequestStop::Scope stop;
    waitForUpload();
    s.halt = false;
    // The service hears of the abort from here, once the thread has ended
    // (it leaves that to us while halted): the one request the stop sends.
    stop.own([] { abortUpload(); });
}

float S3Utils::getUploadProgress() {
    UploadState& s = UploadState::get();
    const long long status = s.status;
    const long long limit = s.limit;
    const double ratio = limit > 0 ? std::min(1.0, std::max(0.0, static_cast<double>(status) / limit)) : 0.0;
    std::ostringstream line;
    line << status << ' ' << limit << ' ' << ratio;
    printMessage(line.str());
    return static_cast<float>(ratio);
}
