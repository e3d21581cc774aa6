#include "net/MultipartUpload.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/EnginePools.h"
#include "core/ThreadPool.h"
#include "core/Utf8.h"
#include "net/S3Utils.h"
#include "net/UploadState.h"
#include "net/UrlText.h"

namespace {
constexpr int API_TRIES = 3;
constexpr long long MIB = 1048576;
constexpr long long PART_SIZE = S3Utils::UPLOAD_PART_SIZE;
constexpr int LONGEST_BACKOFF_MS = 5000;
}  // namespace

// One storage connection per worker, kept from part to part: a new TLS
// connection (and trust store) for each 5 MiB part would cost more than the
// part's bytes on a fast link.
MultipartUpload::MultipartUpload(const std::wstring& path)
    : path(path), storage(ConnectionPool::create(static_cast<size_t>(MAX_CORES))) {}

MultipartUpload::~MultipartUpload() {
    if (file != nullptr) std::fclose(file);
}

bool MultipartUpload::run() {
    UploadState& s = UploadState::get();
    s.status = 0;
    s.limit = 100;
    file = std::fopen(toUtf8(path).c_str(), "rb");
    struct stat info {};
    if (file == nullptr || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        // Refused before any request.
        s.end(1);
        return false;
    }
    size = static_cast<long long>(info.st_size);
    UploadState::printSizes(size);
    name = toUtf8(S3Utils::remoteName(path));
    s.limit = size;
    if (s.abort) {
        s.end(size);
        return false;
    }
    id = S3Utils::callLambdaURL("/MultipartAction/", true, API_TRIES, "",
                                UploadState::action(name, "&job=init&fileSize=" + std::to_string(size / MIB)), nullptr);
    if (id.empty()) {
        UploadState::print("DENIED");
        s.end(size);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.name = name;
        s.id = id;
        s.idKnown = true;
        s.idAborted = false;
    }
    // An abort that came while the id was asked for could not name it.
    if (s.abort) s.sendAbortOnce();

    partCount = static_cast<int>((size + PART_SIZE - 1) / PART_SIZE);
    for (int k = 0; k < partCount; ++k) partQueue.push_back(k);
    failures.assign(static_cast<size_t>(partCount), 0);
    {
        ThreadPool pool(MAX_CORES);
        for (int pass = 0; !s.abort; ++pass) {
            {
                std::lock_guard<std::mutex> lock(uploadMutex);
                if (partQueue.empty()) break;
            }
            if (pass > 0) backOff(pass);
            if (s.abort) break;
            UploadState::print("Outer Loop");
            for (int k = 0; k < partCount; ++k) {
                UploadState::print("Inner Loop (Part: " + std::to_string(k) + ")");
                pool.AddJob([this] { partJob(); }, static_cast<uint64_t>(k));
            }
            UploadState::print("Waiting...");
            pool.WaitAll();
            UploadState::print("Wait Complete...");
        }
        UploadState::print("Joining...");
        pool.JoinAll(true);
        UploadState::print("Complete...");
    }
    std::fclose(file);
    file = nullptr;

    const bool completed = !s.abort;
    if (completed) {
        S3Utils::callLambdaURL("/MultipartAction/", true, API_TRIES, "",
                               UploadState::action(name, "&job=complete&uploadID=" + UrlText::percentEncode(id)),
                               nullptr);
        S3Utils::callLambdaURL("/ListFiles/", true, API_TRIES, "", "", nullptr, nullptr, S3Utils::LIST_REPLY_BYTES);
    } else {
        s.sendAbortOnce();
    }
    if (gaveUp) UploadState::print("ERROR : Upload Failed");
    s.end(size);
    return completed;
}

void MultipartUpload::partJob() {
    UploadState& s = UploadState::get();
    if (s.abort) return;
    int part;
    std::unique_ptr<char[]> buffer(new char[PART_SIZE]);
    long long length;
    std::string url;
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        if (partQueue.empty()) return;
        part = partQueue.front();
        partQueue.pop_front();
        const long long start = static_cast<long long>(part) * PART_SIZE;
        length = std::min(PART_SIZE, size - start);
        UploadState::print(std::to_string(part) + " " + std::to_string(start) + " " + std::to_string(length) + " ");
        const bool readWhole = fseeko(file, static_cast<off_t>(start), SEEK_SET) == 0 &&
                               std::fread(buffer.get(), 1, static_cast<size_t>(length), file) ==
                                   static_cast<size_t>(length);
        if (!readWhole) {
            // The file shrank: what is left of it is not the file we began.
            giveUp("ERROR : Upload File Changed");
            return;
        }
        url = S3Utils::callLambdaURL(
            "/MultipartAction/", true, API_TRIES, "",
            UploadState::action(name, "&job=upload&uploadID=" + UrlText::percentEncode(id) +
                                          "&partNumber=" + std::to_string(part + 1)),
            nullptr);
    }
    const long code = UploadState::put(*storage, url, buffer.get(), length, s.abort, nullptr);
    std::fill(url.begin(), url.end(), '\0');
    if (code == 200 || code == 206) {
        s.raiseStatus(uploadedBytes += length);
        UploadState::print("Part Uploaded " + std::to_string(code));
        return;
    }
    partFailed(part);
}

void MultipartUpload::partFailed(int part) {
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        if (++failures[static_cast<size_t>(part)] < PART_TRIES) {
            partQueue.push_back(part);
            UploadState::print("ERROR : Upload Failing");
            return;
        }
    }
    giveUp("ERROR : Upload Failing");
}

void MultipartUpload::giveUp(const std::string& why) {
    UploadState::print(why);
    gaveUp = true;
    UploadState::get().abort = true;
}

void MultipartUpload::backOff(int pass) const {
    const UploadState& s = UploadState::get();
    const int wait = std::min(LONGEST_BACKOFF_MS, FIRST_BACKOFF_MS << std::min(pass - 1, 5));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    while (!s.abort && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
