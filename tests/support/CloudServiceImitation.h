#pragma once
// An HTTPS loopback imitation of the Nimbrel cloud service's REST API, for
// tests of the engine's cloud client. It keeps one account (credentials,
// token, storage prefix tail, region, account numbers, files) and answers as
// the service does:
//   GET  /Login/?<PRODUCT>     "Authorization: Bearer username=U&password=P";
//                              200 {"value":"<token>,<tail>"}, else 400
//   GET  /GetNimbrelData/?storage=storage_location   200 {"value":"<region>"}
//   GET  /GetNimbrelData/      200 {"value":"{\"storage_used\":..,\"storage_limit\":..,\"tier\":..}"}
//   GET  /ListFiles/           200 {"value":"{\"Contents\":[{\"Key\":..,\"LastModified\":..,\"Size\":..}]}"}
//   GET  /GetSignedURL/?[duration=d&]file=<key>  200 {"value":"<signedUrl(key)>"}
//   POST /SendEmail/?email=<address>&time=<d>, body ["<url>"]  200
//   POST /DeleteFiles/, body [{"Key":"<key>"}]  200 (file removed), 404 unknown
// Every call but the login needs "Authorization: Bearer <token>" (401
// otherwise); a wrong method gets 405, an unknown path 404.
//
// Tests change any answer per path (the request's path without its query):
// queued replies are served first, one per request, then a route set for
// the path, then the service's own answer. Every request is recorded as it
// arrived (LoopbackServer::Received: method, raw target, headers, body).
//
// Threads: requests are answered on the server's threads; every member may
// be called from the test's thread at any time.

#include <httplib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/LoopbackServer.h"
#include "support/ServiceSettingsScope.h"

class CloudServiceImitation {
public:
    struct Reply {
        int status = 200;
        std::string body;
        // Extra reply headers (for example "Location").
        std::vector<std::pair<std::string, std::string>> headers;
        // When not 0: the body (its length announced) goes out paceStep
        // bytes at a time, one piece every paceEvery: a service that
        // trickles its reply.
        size_t paceStep = 0;
        std::chrono::milliseconds paceEvery{0};
    };
    struct File {
        std::string key;           // "eu/xyz/bridge.ktr"
        std::string lastModified;  // sent as a JSON string
        long long size = 0;        // sent as a JSON number
    };
    using Route = std::function<Reply(const httplib::Request& request)>;

    // Defaults of the account.
    static constexpr const char* USER = "ada@example.com";
    static constexpr const char* PASSWORD = "pa55-word";
    static constexpr const char* TOKEN = "tok-4f2a9c";
    static constexpr const char* TAIL = "xyz";
    // Part of every signed URL the imitation hands out.
    static constexpr const char* SIGNATURE = "Signature=s3cr3t-sig";

    CloudServiceImitation();
    // Drops the engine's API connections first: the server would otherwise
    // wait for their keep-alive time to end before it stops.
    ~CloudServiceImitation();

    // Points the engine at this imitation: trusts its test authority, sets
    // the service addresses (API, content and web origin: this server unless
    // contentOrigin is given; storage domain "127.0.0.1:<port>") and replaces
    // the engine's API clients. The login state of the engine is untouched.
    // The trust and the addresses return to what they were when the
    // imitation ends.
    void connectEngine(const std::string& contentOrigin = std::string());

    // Logs the engine in with the account's credentials as the desktop
    // viewer does (product 5); returns the login's code.
    int logIn();
    // connectEngine, logIn, then forgets the requests so far: a test starts
    // logged in with an empty record. Returns the login's code.
    int connectLoggedIn();
    // A login attempt that sends nothing and leaves the engine logged out.
    static void logOut();
    // The value of a recorded request's header, or empty.
    static std::string header(const LoopbackServer::Received& request, const std::string& name);

    std::string origin() const { return server.origin(); }
    const std::string& authorityFile() const { return server.authorityFile(); }
    LoopbackServer& loopback() { return server; }
    // Stops answering for good (a service that went away); the engine's
    // connections are dropped first so that the server stops at once.
    void stop();

    void setAccount(const std::string& user, const std::string& password, const std::string& token,
                    const std::string& tail);
    void setRegion(const std::string& region);
    void setAccountData(long long storageUsed, long long storageLimit, long long tier);
    void setFiles(std::vector<File> files);
    std::vector<File> files() const;
    // The URL that /GetSignedURL/ answers for a key.
    std::string signedUrl(const std::string& key) const;

    // Answers the next requests of path with these replies, one each.
    void queueReplies(const std::string& path, std::vector<Reply> replies);
    // Answers every further request of path through route (after the queue).
    void setRoute(const std::string& path, Route route);
    // A 200 reply {"value": text} (text as a JSON string).
    static Reply value(const std::string& text);
    // JSON text of depth nested objects ({"a":...}) or arrays ([...])
    // around the number 1: what a hostile service sends to exhaust a
    // recursive parser's stack.
    static std::string nestedJson(bool arrays, int depth);
    // A reply of status with a JSON body.
    static Reply status(int status, const std::string& body = "{\"message\":\"error\"}");
    // A reply of status whose body of bytes (JSON text, padded with blanks)
    // trickles at about bytesPerSecond.
    static Reply trickled(int status, const std::string& text, size_t bytes, size_t bytesPerSecond);

    std::vector<LoopbackServer::Received> requests() const { return server.requests(); }
    // Requests whose path (target up to "?") is path.
    std::vector<LoopbackServer::Received> requests(const std::string& path) const;
    size_t count(const std::string& path) const { return requests(path).size(); }
    void clearRequests() { server.clearRequests(); }

private:
    Reply answer(const httplib::Request& request);
    Reply serviceAnswer(const httplib::Request& request);
    std::string contentBase() const;
    std::string signedUrlLocked(const std::string& key) const;

    // Declared first: it puts the engine's settings back after the server
    // has stopped.
    ServiceSettingsScope settings;
    LoopbackServer server;
    mutable std::mutex mutex;  // guards everything below
    std::string user = USER;
    std::string password = PASSWORD;
    std::string token = TOKEN;
    std::string tail = TAIL;
    std::string region = "eu";
    long long storageUsed = 1048576;
    long long storageLimit = 10737418240LL;
    long long tier = 1;
    std::vector<File> fileList;
    std::string content;
    std::map<std::string, std::deque<Reply>> queued;
    std::map<std::string, Route> routes;
};
