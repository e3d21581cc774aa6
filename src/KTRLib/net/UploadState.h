#pragma once
// The process-wide state of the one upload that may run, shared by the host
// thread (S3Utils' upload calls), the upload thread and a multipart
// upload's part jobs.
//
// status, limit and the abort flags are atomics: the upload side writes
// them, the host reads them at any time. Progress (status / limit) rises
// monotonically and reaches 1.0 only in end(), which also clears `running`
// under the lock, so a host that saw 1.0 can start the next upload at once.
//
// `mutex` guards the strings and flags below it. It is never held across a
// request.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "net/ConnectionPool.h"

class UploadState {
public:
    // Largest piece of a PUT body handed to the HTTP client at a time: an
    // abort stops a running part after at most one more piece.
    static constexpr long long PIECE_SIZE = 1048576;

    std::atomic<long long> status{0};
    std::atomic<long long> limit{100};
    // Raised by abortUpload (or by a multipart upload that gives up);
    // cleared when the next upload is requested.
    std::atomic<bool> abort{false};
    // Raised only while the engine stops (S3Utils::stopUpload): cuts even a
    // small upload's PUT, and leaves the abort action to the host thread.
    std::atomic<bool> halt{false};

    std::mutex mutex;
    std::string name;         // remote name of the latest upload
    std::string id;           // upload id of the latest multipart upload
    bool running = false;     // an upload thread is at work
    bool idKnown = false;     // id belongs to the running (or last) multipart upload
    bool idAborted = false;   // the abort action went out (or is going) for that id

    // The upload thread; guarded by threadMutex, which the host thread
    // holds while it starts or joins it (taken before mutex).
    std::mutex threadMutex;
    std::thread thread;

    // Never destroyed: an upload thread of a host that exits without
    // shutdownEngine may still use it.
    static UploadState& get();

    // Raises status to value (never lowers it), kept below the limit until
    // end(): 1.0 means ended.
    void raiseStatus(long long value);
    // The upload has ended: progress 1.0 (size/size, 1/1 for an empty file)
    // and no longer running.
    void end(long long size);
    // Sends the abort action for the stored name and id unless the service
    // has answered it for that id already, or the engine is stopping the
    // upload (halt).
    void sendAbortOnce();

    // PUTs length bytes of data to a presigned URL on a client of the
    // storage pool, in pieces of at most PIECE_SIZE; stop (when it turns
    // true) cuts the request. written sees the count of bytes handed over
    // after each piece. Returns the storage's status, 0 when the URL is
    // unusable or no reply came.
    static long put(ConnectionPool& storage, const std::string& url, const char* data, long long length,
                    const std::atomic<bool>& stop, const std::function<void(long long)>& written);

    // The account lines every upload prints before it asks for its URL.
    static void printSizes(long long size);
    // "/MultipartAction/" with filename=name (encoded) and the rest of the query.
    static std::string action(const std::string& name, const std::string& rest);
};
