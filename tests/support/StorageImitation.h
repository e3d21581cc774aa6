#pragma once
// The cloud service's upload actions and its object storage, added to a
// CloudServiceImitation (same HTTPS loopback server, whose authority is the
// engine's storage domain in tests):
//   GET /MultipartAction/?filename=n&job=init&fileSize=m        {"value":"<upload id>"}
//   GET /MultipartAction/?filename=n&job=upload&uploadID=i&partNumber=p
//                                                              {"value":"<presigned part URL>"}
//   GET /MultipartAction/?filename=n&job=complete&uploadID=i    the file joins the list
//   GET /MultipartAction/?filename=n&job=abort&uploadID=i
//   GET /MultipartAction/?filename=n&job=smallupload&fileSize=m {"value":"<presigned URL>"}
//   PUT /storage/?...&X-Amz-Signature=...   a part or a whole small file
// The storage checks every PUT against the file the test declared: the
// part's exact target, its Content-Length and its bytes, and that no
// Content-Type came. It can fail a part's PUT once or for good, and hold a
// part's reply until released (a PUT in flight).
//
// events() is the order in which actions and PUTs arrived: "init",
// "upload <p>", "put <p>", "complete", "abort <name> <id>", "smallupload",
// "put small". A "complete" answered 500 (failComplete) logs "complete 500".
//
// Threads: the server's threads answer; the test's thread may call any member.

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/CloudServiceImitation.h"

class StorageImitation {
public:
    static constexpr const char* UPLOAD_ID = "upl-7e1";

    explicit StorageImitation(CloudServiceImitation& service);
    // Releases held replies.
    ~StorageImitation();

    // The file the PUTs must carry.
    void expectFile(std::string bytes);
    // Part p's PUT (1-based) is answered 500 the first time / every time.
    void failPartOnce(int part);
    void refusePart(int part);
    // Every "complete" action is answered 500 (the upload stays unlisted).
    void failComplete();
    // Part p's PUT is held unanswered until release().
    void holdPart(int part);
    void release();
    // Waits (up to a few seconds) until part p's PUT arrived; false if not.
    bool waitForPart(int part);

    // Stops holding parts (after release(), for the next upload).
    void unhold();

    std::vector<std::string> events() const;
    void clearEvents();
    size_t count(const std::string& event) const;
    // PUTs whose target, length, headers or bytes were not what they must be.
    int mismatches() const;

private:
    CloudServiceImitation::Reply action(const httplib::Request& request);
    CloudServiceImitation::Reply store(const httplib::Request& request);
    void fail(const std::string& why);

    CloudServiceImitation& service;
    mutable std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::string file;
    std::string name;
    std::set<int> failOnce;
    std::set<int> refused;
    bool completeFails = false;
    std::set<int> held;
    bool released = false;
    std::set<int> arrived;
    std::vector<std::string> log;
    int wrong = 0;
    int active = 0;  // handlers waiting on a held reply
};
