/*
 * Drives one multipart upload from start to end: run opens and checks the file, asks the service
 * for an upload id, queues every part number and runs passes until the queue stays empty or the
 * upload is aborted. Each pass drains the queue, gives each part to a pool job and asks for the
 * URLs on the calling thread; a job that fails puts its part back for the next pass. At the end
 * the file is checked against its first fstat, and the upload is then completed or aborted on the
 * service.
 */
#include "net/MultipartUpload.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "core/EnginePools.h"
#include "core/FileIdentity.h"
#include "core/Message.h"
#include "core/ThreadPool.h"
#include "core/Utf8.h"
#include "net/ApiText.h"
#include "net/PartUrls.h"
#include "net/S3Utils.h"
#include "net/UploadState.h"
#include "net/UrlText.h"

namespace {
constexpr int API_TRIES = 3;
constexpr long long MIB = 1048576;
constexpr long long PART_SIZE = S3Utils::UPLOAD_PART_SIZE;
constexpr int LONGEST_BACKOFF_MS = 5000;

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
}  // namespace

// One storage connection per worker, kept from part to part: a new TLS
// connection (and trust store) for each 5 MiB part would cost more than the
// part's bytes on a fast link.
MultipartUpload::MultipartUpload(const std::wstring& path)
    : path(path), localPath(toUtf8(path)), storage(ConnectionPool::create(static_cast<size_t>(MAX_CORES))) {}

MultipartUpload::~MultipartUpload() {
    if (file != nullptr) std::fclose(file);
}

bool MultipartUpload::run() {
    UploadState& s = UploadState::get();
    s.status = 0;
    s.limit = 100;
    file = std::fopen(localPath.c_str(), "rb");
    // A missing, unreadable, non-regular or empty file ends the state at 1, not at a size, since
    // none was read.
    if (file == nullptr || fstat(fileno(file), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size <= 0) {
        // Refused before any request.
        s.end(1);
        return false;
    }
    size = static_cast<long long>(opened.st_size);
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
        printMessage("DENIED");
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

    // Rounded up: a size of 2 * PART_SIZE gives 2 parts, and one byte more gives 3.
    partCount = static_cast<int>((size + PART_SIZE - 1) / PART_SIZE);
    for (int k = 0; k < partCount; ++k) partQueue.push_back(k);
    failures.assign(static_cast<size_t>(partCount), 0);
    {
        ThreadPool pool(MAX_CORES);
        // Each pass blocks until its jobs end, so parts a job puts back land in the queue for the
        // next pass; the loop stops on an abort or on a pass that found the queue empty.
        for (int number = 0; !s.abort && pass(pool, number); ++number) {
        }
        printMessage("Joining...");
        pool.JoinAll(true);
        printMessage("Complete...");
    }
    // Every part went up from the file as it was at the start; a file that
    // has changed since would be stored as a mix of old and new bytes.
    if (!s.abort && !unchanged()) giveUp("ERROR : Upload File Changed");
    // Closed before completion; the destructor only closes a file left open by an early return.
    std::fclose(file);
    file = nullptr;

    bool completed = false;
    if (!s.abort) {
        completed = complete();
        if (!completed) giveUp("ERROR : Upload Completion Failed");
    }
    if (completed) {
        S3Utils::callLambdaURL("/ListFiles/", true, API_TRIES, "", "", nullptr, nullptr, S3Utils::LIST_REPLY_BYTES);
    } else {
        // Reached on an abort, a changed file or a completion the service did not confirm.
        s.sendAbortOnce();
    }
    if (gaveUp) printMessage("ERROR : Upload Failed");
    s.end(size);
    return completed;
}

bool MultipartUpload::pass(ThreadPool& pool, int number) {
    std::vector<int> parts;
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        // The queue is emptied under the lock, so parts that fail during this pass go into a fresh
        // queue.
        parts.assign(partQueue.begin(), partQueue.end());
        partQueue.clear();
    }
    if (parts.empty()) return false;
    // The first pass starts at once; later ones wait backOff(number).
    if (number > 0) backOff(number);
    PartUrls urls(parts.size());
    printMessage("Outer Loop");
    for (size_t slot = 0; slot < parts.size(); ++slot) {
        printMessage("Inner Loop (Part: " + std::to_string(parts[slot]) + ")");
        // FIFO jobs run in the order their URLs are asked for.
        pool.AddJob([this, &urls, part = parts[slot], slot] { partJob(part, urls, slot); });
    }
    // The jobs are queued first, so workers read parts while the URLs are still being asked for;
    // each job's take blocks until its slot is filled.
    askForUrls(parts, urls);
    printMessage("Waiting...");
    // urls lives on this frame and the jobs hold it by reference, so every job must end before it
    // goes.
    pool.WaitAll();
    printMessage("Wait Complete...");
    return true;
}

void MultipartUpload::askForUrls(const std::vector<int>& parts, PartUrls& urls) {
    const UploadState& s = UploadState::get();
    try {
        for (size_t slot = 0; slot < parts.size() && !s.abort; ++slot) {
            urls.set(slot, S3Utils::callLambdaURL("/MultipartAction/", true, API_TRIES, "",
                                                  UploadState::action(name, "&job=upload&uploadID=" +
                                                                                UrlText::percentEncode(id) +
                                                                                "&partNumber=" +
                                                                                std::to_string(parts[slot] + 1)),
                                                  nullptr));
        }
    } catch (const std::exception&) {
        // The jobs still waiting get no URL and fail.
    }
    // Without this, a job waiting in take after an exception or an abort would block WaitAll for
    // ever.
    urls.fillRest();
}

void MultipartUpload::partJob(int part, PartUrls& urls, size_t slot) {
    UploadState& s = UploadState::get();
    if (s.abort) return;
    // Each job has its own buffer of a full part, so PUTs run in parallel and only the read is
    // serialised.
    std::unique_ptr<char[]> buffer(new char[PART_SIZE]);
    const long long start = static_cast<long long>(part) * PART_SIZE;
    // Only the last part can be short: with size 2 * PART_SIZE + 1, part 2 starts at 2 * PART_SIZE
    // and is 1 byte long.
    const long long length = std::min(PART_SIZE, size - start);
    {
        // The seek and the read share the stream's one position, so both stay under the lock.
        std::lock_guard<std::mutex> lock(uploadMutex);
        printMessage(std::to_string(part) + " " + std::to_string(start) + " " + std::to_string(length) + " ");
        const bool readWhole = fseeko(file, static_cast<off_t>(start), SEEK_SET) == 0 &&
                               std::fread(buffer.get(), 1, static_cast<size_t>(length), file) ==
                                   static_cast<size_t>(length);
        if (!readWhole) {
            // The file shrank: what is left of it is not the file we began.
            giveUp("ERROR : Upload File Changed");
            return;
        }
    }
    // Asked for by the upload thread while this part was read.
    std::string url = urls.take(slot);
    const long code = UploadState::put(*storage, url, buffer.get(), length, s.abort, nullptr);
    ApiText::wipe(url);
    if (code == 200 || code == 206) {
        // The atomic add yields the new total, and the progress status is raised to it.
        s.raiseStatus(uploadedBytes += length);
        printMessage("Part Uploaded " + std::to_string(code));
        return;
    }
    partFailed(part);
}

void MultipartUpload::partFailed(int part) {
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        // Failures count per part: the first four put it back, and the fifth (PART_TRIES) gives
        // the whole upload up.
        if (++failures[static_cast<size_t>(part)] < PART_TRIES) {
            partQueue.push_back(part);
            printMessage("ERROR : Upload Failing");
            return;
        }
    }
    // Called after the lock is released.
    giveUp("ERROR : Upload Failing");
}

void MultipartUpload::giveUp(const std::string& why) {
    printMessage(why);
    gaveUp = true;
    // Setting abort makes jobs not yet started return, ends the pass loop and leads run to abort
    // the upload on the service.
    UploadState::get().abort = true;
}

void MultipartUpload::backOff(int pass) const {
    const UploadState& s = UploadState::get();
    // 200 ms before pass 1, then 400, 800, 1600 and 3200; from pass 6 the shift gives 6400, which
    // is capped at 5000.
    const int wait = std::min(LONGEST_BACKOFF_MS, FIRST_BACKOFF_MS << std::min(pass - 1, 5));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    // Polled every 10 ms so that an abort cuts the wait short.
    while (!s.abort && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool MultipartUpload::unchanged() const {
    struct stat now {};
    // Size and time come from the open stream; the identity check at the path fails when another
    // file has taken the path since it was opened.
    if (fstat(fileno(file), &now) != 0) return false;
    return now.st_size == opened.st_size && sameTime(now.st_mtim, opened.st_mtim) &&
           FileIdentity::atPath(localPath).sameFileAs(FileIdentity::of(opened));
}

bool MultipartUpload::complete() {
    // err starts at -1, so a call that never sets it reads as unconfirmed.
    int err = -1;
    S3Utils::callLambdaURL("/MultipartAction/", true, API_TRIES, "",
                           UploadState::action(name, "&job=complete&uploadID=" + UrlText::percentEncode(id)), &err);
    // Set only by a 200 reply holding a JSON object.
    return err == 0;
}
