#pragma once
// One multipart upload, run on the upload thread (S3Utils::doUpload): the
// service opens the upload and gives its id; the file is cut into parts of
// S3Utils::UPLOAD_PART_SIZE bytes, which part jobs on a pool of MAX_CORES
// workers send in parallel, each to its own presigned URL; at the end the
// service completes the upload.
//
// Each pass takes the parts still to send; while its jobs read and PUT
// them, the upload thread asks the service for their URLs one after
// another, in the order the jobs run (PartUrls), so that no PUT waits
// behind another part's URL request.
//
// A part that fails goes back into the part queue and is sent again in the
// next pass, after a back-off that doubles from pass to pass. The upload
// ends aborted on the service, with a message, instead of completed when a
// part has failed PART_TRIES times, when the file changed while it went up
// (its size, modification time or inode, or a part that cannot be read
// whole), or when the service does not confirm the completion.
//
// The parts go to the storage on one pool of MAX_CORES keep-alive clients,
// so each worker pays for its TLS connection once, not once per part.
//
// Threads: the upload lock guards the file stream, the part queue and the
// per-part failure counts; the URL requests run on the upload thread and
// the PUTs on the workers, outside it.

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/ConnectionPool.h"

class PartUrls;
class ThreadPool;

class MultipartUpload {
public:
    static constexpr int PART_TRIES = 5;
    // Back-off before the first repeat pass; doubled after each further one.
    static constexpr int FIRST_BACKOFF_MS = 200;

    explicit MultipartUpload(const std::wstring& path);
    ~MultipartUpload();
    MultipartUpload(const MultipartUpload&) = delete;
    MultipartUpload& operator=(const MultipartUpload&) = delete;

    // The whole upload; true when the service confirmed its completion.
    bool run();

private:
    // One pass over the parts still queued; false when none was left.
    bool pass(ThreadPool& pool, int number);
    void askForUrls(const std::vector<int>& parts, PartUrls& urls);
    void partJob(int part, PartUrls& urls, size_t slot);
    // Puts a failed part back, or gives the upload up after PART_TRIES.
    void partFailed(int part);
    void giveUp(const std::string& why);
    // Waits before the next pass; returns early on an abort.
    void backOff(int pass) const;
    // Whether the file is still the one whose size and parts went up: same
    // inode at the path, same size and modification time.
    bool unchanged() const;
    // Sends the completion; true when the service confirmed it.
    bool complete();

    const std::wstring path;
    const std::string localPath;
    std::string name;
    std::string id;
    FILE* file = nullptr;
    struct stat opened {};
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
