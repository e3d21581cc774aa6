#pragma once
// The client of the Nimbrel cloud service: login, account numbers, the
// user's file list, signed links and deletion. Static members only: the
// login and its clients are one per process and live as long as the library.
//
// Every API request is one HTTPS request to the API origin
// (ServiceEndpoints::api()) on one of two keep-alive clients: the plain one
// (only the login, with the "x-forwarded-for" header) and the authenticated
// one (every other call, with the stored ID token as bearer token). Each GET
// answers a JSON object whose member "value" is the answer (callLambdaURL).
//
// Nothing secret is ever printed: not the password, not the ID token, not a
// signed URL, not the host name.
//
// Threads: any. The login state, account cache, tier and client pointers are
// guarded by one state lock (the flag and the tier are atomics too), which is
// never held across a request; the token of a request is read under that
// lock and travels inside the request. Logins are serialised; so are account
// requests (a second caller then finds the first one's reply cached). A
// reset waits for the requests then running on either client to end.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class ApiClient;

class S3Utils {
public:
    S3Utils() = delete;

    // Product identifiers of the login, by the product argument.
    static constexpr int SOFTWARE_TYPE_COUNT = 6;
    static const char* const SOFTWARE_TYPES[SOFTWARE_TYPE_COUNT];

    // GET path, with "?" and query when the query is not empty, on the
    // authenticated client (needsLogin) or the plain one, up to tries
    // attempts one after the other. Returns the reply's "value" as text
    // ("" for null or a missing member) and sets *err to 0 on a 200 reply
    // with a JSON object. Other statuses are retried; on the login ("/Login/")
    // they make the result "LoginFail" and *err 1 (400) or 2 (500). Returns
    // "" without a request when tries is below 1 or a login is needed and
    // absent. The path and query must already be encoded
    // (UrlText::percentEncode for host text, ApiText::prefixForQuery for the
    // storage prefix); a target the HTTP layer refuses ends the call unsent.
    // A 200 reply that is not JSON, or nests too deep, is retried; one line
    // per call on standard error says so. Only the member "value" of a reply
    // is ever kept: the rest of it is read past, not built.
    // A reply body longer than maxReplyBytes (0: the client's default cap)
    // ends the call unretried. A cap past the client's default (the file
    // list) gives the tries one CallDeadline, joined to the calling host
    // call's when it has one; no try starts once it has passed.
    struct CallReport {
        bool answered = false;   // an attempt got a reply, whatever its status
        bool tooLarge = false;   // a reply passed the call's cap
        bool succeeded = false;  // an attempt got a 200 reply, usable or not
        bool emptyList = false;  // listFiles: that reply was a list without a single entry
        bool stopped = false;    // a reset or shutdown ended the call (RequestStop)
    };
    static std::string callLambdaURL(const std::string& path, bool needsLogin, int tries, const std::string& token,
                                     const std::string& query, int* err, CallReport* report = nullptr,
                                     long long maxReplyBytes = 0);

    // The authenticated client (auth) or the plain one; reset replaces both
    // (for the current API origin and trusted certificates) once neither
    // runs a request. The token is not a setting of the client: callers of
    // ApiClient::send pass refreshIDToken("").
    static std::shared_ptr<ApiClient> getAPIClient(bool auth, bool reset);

    // Logs in: 0 logged in, 1 credentials refused (400), 2 server error
    // (500), -1 anything else (no reply, another status, no usable token,
    // credentials holding control bytes, a product outside 0..5: the last two
    // send nothing; a reset or shutdown that ended any of its requests,
    // which it says). Every attempt first logs out and forgets the account
    // numbers and the tier, so nothing of an earlier user survives it.
    static int login(const std::wstring& user, const std::wstring& password, int type);

    static bool refreshLoggedIn();
    // A non-empty argument replaces the stored value; both return it
    // (refreshPrefix with "/" appended).
    static std::string refreshIDToken(const std::string& token);
    static std::string refreshPrefix(const std::string& prefix);

    // The storage region of the logged-in user; "eu" when the service gives none.
    static std::string getCountry();
    // 0: "storage_used", 1: "storage_limit", other: "tier" of the account, 0
    // when logged out or on failure: a number's whole part, saturated at the
    // 64-bit limits; a string's leading digits. One reply serves every call for 2
    // seconds after the request that fetched it.
    static long long getDatabaseNumberValue(int which);
    // The account's tier (saturated at the int limits); 1 until the service
    // answered another, which then stays until the next login.
    static int getDatabaseTier();
    // Drops the cloud files' ranged-read pool and replaces both API clients
    // (fresh connections); the login stays.
    static void resetNetwork();
    // Test-only (not exported): the clock that times the account reply's
    // cache; an empty function brings back the steady clock.
    static void setAccountClockForTesting(std::function<std::chrono::steady_clock::time_point()> now);
    static bool accountClockIsSet();

    // ---- files of the logged-in user --------------------------------------
    // The list reply may hold accounts of LIST_BUDGET_FILES files: up to
    // LIST_BYTES_PER_FILE per listed object as the service writes it (key,
    // date, size, tag, storage class; escaped once more inside "value").
    static constexpr long long LIST_BUDGET_FILES = 300000;
    static constexpr long long LIST_BYTES_PER_FILE = 512;
    static constexpr long long LIST_REPLY_BYTES = LIST_BUDGET_FILES * LIST_BYTES_PER_FILE;

    // The file list as records "/name,LastModified,Size,"; empty on any
    // failure. An object that cannot be written as a record that reads back
    // unambiguously (FileListText) is left out with a message; the rest is
    // listed. A reply
    // past LIST_REPLY_BYTES gives the empty list and a message saying so
    // (report->tooLarge). *report as for callLambdaURL, and emptyList.
    static std::wstring listFiles(CallReport* report = nullptr);
    // The signed download URL of a file of the user's folder; empty when
    // logged out or on failure. Never print it.
    static std::string getSignedURL(const std::wstring& name);
    // E-mails a signed link valid for duration (the service's unit) to email.
    static void emailLink(const wchar_t* file, const wchar_t* email, int duration);
    // True when the service accepted the deletion (200 or 206).
    static bool deleteFile(const wchar_t* file);

    // The login as one consistent snapshot: a request that names a file
    // must send the token of the same login whose prefix made its key.
    struct Session {
        bool loggedIn = false;
        std::string token;
        std::string prefix;  // without the trailing "/"
    };
    static Session currentSession();

    // POSTs body to target (path and query, encoded) on the authenticated
    // client with the token and the content type of the service's POSTs.
    // Returns the reply's status, 0 when none came (the reason printed on
    // standard error).
    static long postToAPI(const std::string& target, const std::string& body, const std::string& token);
    // Key of a file as it goes into a query: the prefix, "/" and the
    // percent-encoded UTF-8 name.
    static std::string keyForQuery(const std::string& prefix, const std::wstring& name);
    // Key of a file as plain UTF-8 text (for JSON bodies).
    static std::string keyText(const std::string& prefix, const std::wstring& name);

    // ---- uploads ------------------------------------------------------------
    // One upload at a time runs on an upload thread of its own (a file below
    // 5,242,880 bytes in one PUT, a larger one in parts). Progress is
    // status / limit and reaches 1.0 exactly when the upload has ended, however
    // it ended. Threads: the host calls these; the upload thread and its
    // part jobs write the progress atomics and the stored name and id under
    // the upload state's lock (S3UtilsUpload.cpp).
    static constexpr long long UPLOAD_PART_SIZE = 5242880;

    // Starts the upload of the local file; false (nothing started) when
    // logged out, when the file cannot be opened as a regular file, or while
    // another upload runs. Clears the abort flag before it returns.
    static bool uploadFile(const std::wstring& path);
    // Run on the upload thread; the result tells whether the file went up.
    static bool doUpload(const std::wstring& path);
    static bool doSmallUpload(const std::wstring& path);
    // Raises the abort flag: a multipart upload stops its parts and is
    // aborted on the service (once); a small upload stops only before its PUT.
    // The abort action it sends takes at most the fixed part of the sized
    // bound (10 s), its tries together.
    static void abortUpload();
    // Aborts and waits for the upload thread, ending every request of the
    // engine meanwhile (a small upload's PUT and the closing file list
    // too), then sends the abort action as abortUpload does, the one
    // request that starts until it returns. For reset and shutdown: no
    // upload thread outlives the engine, and none holds them.
    static void stopUpload();
    // Waits for the upload thread, if any, to end by itself.
    static void waitForUpload();
    static float getUploadProgress();
    // The remote name and the upload id of the latest upload; a non-empty
    // argument replaces the stored value.
    static std::string refreshUploadFilename(const std::string& name);
    static std::string refreshUploadID(const std::string& id);
    // The remote name of a local path: its text after the last '/' or '\\'.
    static std::wstring remoteName(const std::wstring& path);
};
