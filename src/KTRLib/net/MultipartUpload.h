#pragma once
// One multipart upload, run on the upload thread (S3Utils::doUpload): the
// service opens the upload and gives its id; the file is cut into parts of
// S3Utils::UPLOAD_PART_SIZE bytes, which part jobs on a pool of MAX_CORES
// workers send in parallel, each to its own presigned URL; at the end the
// service completes the upload.
//
// A part that fails goes back into the part queue and is sent again in the
// next pass, after a back-off that doubles from pass to pass. A part that
// has failed PART_TRIES times, or a part that cannot be read whole (the file
// shrank), ends the upload: it is aborted on the service instead of spinning.
//
// The parts go to the storage on one pool of MAX_CORES keep-alive clients,
// so each worker pays for its TLS connection once, not once per part.
//
// Threads: the upload lock guards the file stream, the part queue, the
// per-part failure counts and the part-URL request (part URLs are asked for
// one at a time); the PUTs run in parallel outside it.

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/ConnectionPool.h"

class MultipartUpload {
public:
    static constexpr int PART_TRIES = 5;
    // Back-off before the first repeat pass; doubled after each further one.
    static constexpr int FIRST_BACKOFF_MS = 200;

    explicit MultipartUpload(const std::wstring& path);
    ~MultipartUpload();
    MultipartUpload(const MultipartUpload&) = delete;
    MultipartUpload& operator=(const MultipartUpload&) = delete;

    // The whole upload; true when the service was told to complete it.
    bool run();

private:
    void partJob();
    // Puts a failed part back, or gives the upload up after PART_TRIES.
    void partFailed(int part);
    void giveUp(const std::string& why);
    // Waits before the next pass; returns early on an abort.
    void backOff(int pass) const;

    const std::wstring path;
    std::string name;
    std::string id;
    FILE* file = nullptr;
    long long size = 0;
    int partCount = 0;

    std::mutex uploadMutex;
    std::deque<int> partQueue;   // guarded by uploadMutex
    std::vector<int> failures;   // guarded by uploadMutex
    std::atomic<long long> uploadedBytes{0};
    std::atomic<bool> gaveUp{false};
    // Clients of the storage host, shared by the part jobs.
    const std::shared_ptr<ConnectionPool> storage;
};
