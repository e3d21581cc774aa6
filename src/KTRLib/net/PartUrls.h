#pragma once
// The presigned URLs of one pass of a multipart upload. The upload thread
// asks the service for them one after another, in the order the pass's part
// jobs run, while those jobs read their parts and PUT the ones before: no job
// holds the upload lock across a request to the service.
//
// Each slot is filled once (set) and handed to its job once (take, which
// waits until the slot is filled). The filler fills every slot, with an empty
// URL once the upload is aborted, so that no job waits for ever.
//
// Threads: set on the upload thread, take on pool workers; the slots are
// guarded by `mutex`. URLs are signed: a slot's text is wiped when taken
// and any text left is wiped with the object.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class PartUrls {
public:
    explicit PartUrls(size_t count);
    ~PartUrls();
    PartUrls(const PartUrls&) = delete;
    PartUrls& operator=(const PartUrls&) = delete;

    void set(size_t slot, std::string url);
    // Fills every slot not yet filled with the empty URL.
    void fillRest();
    std::string take(size_t slot);

private:
    std::mutex mutex;
    std::condition_variable filled;
    std::vector<std::string> urls;  // guarded by mutex
    std::vector<bool> ready;        // guarded by mutex
};
