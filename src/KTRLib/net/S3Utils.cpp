#include "net/S3Utils.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

#include "core/Message.h"
#include "core/Utf8.h"
#include "net/ApiClient.h"
#include "net/ApiText.h"
#include "net/CallDeadline.h"
#include "net/JsonMember.h"
#include "net/JsonNumber.h"
#include "net/RangedReadPool.h"
#include "net/RequestStop.h"
#include "net/ServiceEndpoints.h"
#include "net/UrlText.h"

const char* const S3Utils::SOFTWARE_TYPES[S3Utils::SOFTWARE_TYPE_COUNT] = {"NIMBREL", "TORVANE", "TEVRO",
                                                                            "MASSEL",  "QUADEL",  "KTRVIEWER"};

namespace {

using Clock = std::chrono::steady_clock;

// The account reply serves every call for this long after its request.
constexpr auto ACCOUNT_CACHE_TIME = std::chrono::seconds(2);

// The clock that times the account reply: the steady clock, or one a test
// moves itself. Guarded by its own mutex; any thread may read it.
std::mutex accountClockMutex;
std::function<Clock::time_point()> accountClockOverride;

Clock::time_point accountNow() {
    std::lock_guard<std::mutex> lock(accountClockMutex);
    return accountClockOverride ? accountClockOverride() : Clock::now();
}
constexpr int API_TRIES = 3;
constexpr size_t MAX_HOST_NAME = 80;
const char* const REGION_PATH = "/GetNimbrelData/?storage=storage_location";

struct State {
    // Guards every member below but the atomics and the two mutexes.
    std::mutex mutex;
    std::atomic<bool> loggedIn{false};
    std::atomic<int> tier{1};
    // Login attempts so far: an account reply or tier fetched for an earlier
    // login is not stored once another attempt has begun.
    unsigned generation = 0;
    std::string token;
    std::string prefix;
    std::string accountReply;
    Clock::time_point accountTime;
    std::shared_ptr<ApiClient> plainClient;
    std::shared_ptr<ApiClient> authClient;
    // One login at a time, held across its requests; taken before mutex.
    std::mutex loginMutex;
    // One account request at a time, held across it; taken before mutex. A
    // login never takes it, so an account request in flight holds no login:
    // the generation keeps that request's reply from being stored.
    std::mutex accountMutex;
};

// Never destroyed: a detached upload thread may still use the clients while
// the process exits.
State& state() {
    static State* s = new State();
    return *s;
}

ApiClient::Headers hostNameHeader() {
    char name[MAX_HOST_NAME + 1] = {};
    if (gethostname(name, MAX_HOST_NAME) != 0) return {};
    const std::string text(name);
    if (text.empty() || UrlText::hasControlBytes(text)) return {};
    return {{"x-forwarded-for", text}};
}

std::shared_ptr<ApiClient> makeClient(bool auth) {
    return std::make_shared<ApiClient>(ServiceEndpoints::api(), auth ? ApiClient::Headers{} : hostNameHeader());
}

// The request function behind callLambdaURL; auth picks the client and
// requireLogin refuses the call while logged out (the login's own region
// request runs on the authenticated client before the flag is set).
std::string callApi(bool auth, bool requireLogin, const std::string& path, int tries, const std::string& token,
                    const std::string& query, int* err, S3Utils::CallReport* report, long long maxReplyBytes) {
    std::string result;
    State& s = state();
    const std::shared_ptr<ApiClient> client = S3Utils::getAPIClient(auth, false);
    if (tries < 1 || (requireLogin && !s.loggedIn)) return result;
    std::string bearer = token;
    if (bearer.empty() && auth) {
        std::lock_guard<std::mutex> lock(s.mutex);
        bearer = s.token;
    }
    const std::string target = query.empty() ? path : path + "?" + query;
    const bool isLogin = path.find("/Login/") != std::string::npos;
    // A try that a stop of the engine ended tells the caller so: an answer
    // that never came is not an empty one.
    const unsigned long long stopMark = RequestStop::mark();
    // A reply only the service can size (the file list): its tries share
    // one deadline that follows what their replies bring, joined to the
    // host call's when that has one.
    std::optional<CallDeadline::Scope> deadline;
    if (maxReplyBytes > ApiClient::MAX_REPLY_BYTES) deadline.emplace(maxReplyBytes);
    bool unusableSaid = false;
    try {
        for (int attempt = 0; attempt < tries && !CallDeadline::expired(); ++attempt) {
            std::string body;
            const HttpResult reply = client->send(HttpRequest::Method::Get, target, bearer, {}, std::string(), body,
                                                  maxReplyBytes > 0 ? maxReplyBytes : ApiClient::MAX_REPLY_BYTES);
            if (report != nullptr && reply.tooLarge) report->tooLarge = true;
            if (reply.outcome == HttpResult::Outcome::Refused || reply.outcome == HttpResult::Outcome::Stopped) {
                // Sent again it would be refused or cut again.
                if (report != nullptr && reply.outcome == HttpResult::Outcome::Stopped)
                    report->stopped = RequestStop::stopped(stopMark);
                printError("Request failed, error: " + reply.error);
                break;
            }
            if (!reply.replied()) {
                printMessage("Unable to call Nimbrel API...");
                continue;
            }
            if (report != nullptr) report->answered = true;
            if (reply.status == 200) {
                if (report != nullptr) report->succeeded = true;
                // A list reply may be a hundred megabytes: its value takes
                // its place.
                std::string value;
                const JsonMember::Read read = JsonMember::take(body, "value", value);
                if (read == JsonMember::Read::NotJson || read == JsonMember::Read::TooDeep) {
                    // Asked again, a service may answer soundly; the user
                    // hears once per call why it did not.
                    if (!unusableSaid)
                        printError(std::string("Unusable reply from the Nimbrel API: ") +
                                   (read == JsonMember::Read::TooDeep ? "nested too deep" : "not JSON"));
                    unusableSaid = true;
                    continue;
                }
                if (read == JsonMember::Read::NotObject) {
                    printError("Request failed, error: the reply is not a JSON object");
                    break;
                }
                if (value == "null") value.clear();
                if (err != nullptr) *err = 0;
                ApiText::wipe(bearer);
                return value;
            }
            if (isLogin) {
                result = "LoginFail";
                printMessage("LOGIN FAIL " + std::to_string(reply.status));
                if (err != nullptr && reply.status == 400) *err = 1;
                if (err != nullptr && reply.status == 500) *err = 2;
            }
        }
    } catch (const std::exception& e) {
        printError(std::string("Request failed, error: ") + e.what());
    }
    ApiText::wipe(bearer);
    return result;
}

// The region request, on the authenticated client; requireLogin as for
// callApi (the login's own request runs before the flag is set).
std::string regionWith(const std::string& token, bool requireLogin, S3Utils::CallReport* report) {
    const std::string region = callApi(true, requireLogin, REGION_PATH, API_TRIES, token, "", nullptr, report, 0);
    return region.empty() ? "eu" : region;
}

// Logs out and forgets everything an earlier user's replies left behind.
void beginLoginAttempt() {
    State& s = state();
    s.loggedIn = false;
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.generation;
    s.accountReply.clear();
    s.accountTime = Clock::time_point();
    s.tier = 1;
}

int finishLogin(int code) {
    printMessage("Login Result: " + std::to_string(code));
    return code;
}

// A login that a reset or shutdown ended in any of its requests has failed:
// a region that never came is not the default one.
int stoppedLogin() {
    printMessage("The login was stopped by a reset of the engine");
    return finishLogin(-1);
}

// One number of the account; *real tells whether it came from a reply that
// holds the member (a failure reads 0 and must not be taken for a value).
long long accountNumber(int which, bool& real, unsigned& generation) {
    real = false;
    State& s = state();
    if (!s.loggedIn) return 0;
    std::lock_guard<std::mutex> accountLock(s.accountMutex);
    std::string reply;
    bool fresh;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        generation = s.generation;
        fresh = !s.accountReply.empty() && accountNow() - s.accountTime < ACCOUNT_CACHE_TIME;
        if (fresh) reply = s.accountReply;
    }
    if (!fresh) {
        int err = -1;
        reply = S3Utils::callLambdaURL("/GetNimbrelData/", true, API_TRIES, "", "", &err);
        if (err != 0) reply.clear();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Stamped only when a request went out, kept only when it answered,
        // and only for the login it was asked for.
        if (s.generation == generation) {
            s.accountReply = reply;
            s.accountTime = accountNow();
        }
    }
    if (reply.empty()) return 0;
    const char* name = which == 0 ? "storage_used" : which == 1 ? "storage_limit" : "tier";
    std::string text;
    bool isNumber = false;
    const JsonMember::Read read = JsonMember::text(reply, name, text, &isNumber);
    if (read != JsonMember::Read::Found && read != JsonMember::Read::Missing) return 0;
    real = read == JsonMember::Read::Found;
    // A number is the number it is (1e-5 reads 0, 1e309 the limit); a
    // string gives its leading digits.
    return isNumber ? JsonNumber::whole(text) : ApiText::leadingInteger(text);
}

}  // namespace

std::string S3Utils::callLambdaURL(const std::string& path, bool needsLogin, int tries, const std::string& token,
                                   const std::string& query, int* err, CallReport* report, long long maxReplyBytes) {
    return callApi(needsLogin, needsLogin, path, tries, token, query, err, report, maxReplyBytes);
}

std::shared_ptr<ApiClient> S3Utils::getAPIClient(bool auth, bool reset) {
    State& s = state();
    if (reset) {
        std::shared_ptr<ApiClient> oldPlain;
        std::shared_ptr<ApiClient> oldAuth;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            oldPlain = s.plainClient;
            oldAuth = s.authClient;
        }
        // Holds nothing while it waits: calls that start meanwhile are not
        // held, and two resets never wait on each other.
        if (oldPlain) oldPlain->waitIdle();
        if (oldAuth) oldAuth->waitIdle();
        std::shared_ptr<ApiClient> plain = makeClient(false);
        std::shared_ptr<ApiClient> authenticated = makeClient(true);
        std::lock_guard<std::mutex> lock(s.mutex);
        s.plainClient = plain;
        s.authClient = authenticated;
        return auth ? authenticated : plain;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.plainClient) s.plainClient = makeClient(false);
    if (!s.authClient) s.authClient = makeClient(true);
    return auth ? s.authClient : s.plainClient;
}

int S3Utils::login(const std::wstring& user, const std::wstring& password, int type) {
    State& s = state();
    // A reset or shutdown ends the whole login: once one has begun, none of
    // its requests is sent, also after the stop has returned.
    const RequestStop::Call call;
    std::lock_guard<std::mutex> loginLock(s.loginMutex);
    beginLoginAttempt();
    if (type < 0 || type >= SOFTWARE_TYPE_COUNT) return finishLogin(-1);
    std::string name = toUtf8(user);
    std::string secret = toUtf8(password);
    // A control byte could end the header early and add one of its own.
    const bool clean = !UrlText::hasControlBytes(name) && !UrlText::hasControlBytes(secret);
    std::string credentials = clean ? "username=" + name + "&password=" + secret : std::string();
    ApiText::wipe(name);
    ApiText::wipe(secret);
    if (!clean) return finishLogin(-1);

    int code = -1;
    CallReport report;
    std::string reply = callApi(false, false, "/Login/", 1, credentials, SOFTWARE_TYPES[type], &code, &report, 0);
    ApiText::wipe(credentials);
    const size_t comma = reply.find(',');
    std::string token = reply.substr(0, comma);
    const std::string tail = comma == std::string::npos ? reply : reply.substr(comma + 1);
    ApiText::wipe(reply);
    if (report.stopped) {
        ApiText::wipe(token);
        return stoppedLogin();
    }
    if (code == 0 && !ApiText::isTokenText(token)) code = -1;
    if (code != 0) {
        ApiText::wipe(token);
        return finishLogin(code);
    }
    CallReport regionReport;
    const std::string prefix = regionWith(token, false, &regionReport) + "/" + tail;
    if (regionReport.stopped) {
        ApiText::wipe(token);
        return stoppedLogin();
    }
    finishLogin(0);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.token = token;
        s.prefix = prefix;
        s.loggedIn = true;
    }
    ApiText::wipe(token);
    return 0;
}

bool S3Utils::refreshLoggedIn() { return state().loggedIn; }

S3Utils::Session S3Utils::currentSession() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Session session;
    session.loggedIn = s.loggedIn;
    if (session.loggedIn) {
        session.token = s.token;
        session.prefix = s.prefix;
    }
    return session;
}

std::string S3Utils::refreshIDToken(const std::string& token) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!token.empty()) s.token = token;
    return s.token;
}

std::string S3Utils::refreshPrefix(const std::string& prefix) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!prefix.empty()) s.prefix = prefix;
    return s.prefix + "/";
}

std::string S3Utils::getCountry() { return regionWith("", true, nullptr); }

long long S3Utils::getDatabaseNumberValue(int which) {
    bool real;
    unsigned generation;
    return accountNumber(which, real, generation);
}

int S3Utils::getDatabaseTier() {
    State& s = state();
    const int known = s.tier;
    if (known != 1) return known;
    bool real;
    unsigned generation;
    // The tier crosses the C interface as an int: a number past its range
    // is its limit, never another number.
    const int value = static_cast<int>(
        std::clamp<long long>(accountNumber(2, real, generation), std::numeric_limits<int>::min(),
                              std::numeric_limits<int>::max()));
    if (!real) return known;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.generation == generation) s.tier = value;
    return value;
}

void S3Utils::setAccountClockForTesting(std::function<std::chrono::steady_clock::time_point()> now) {
    std::lock_guard<std::mutex> lock(accountClockMutex);
    accountClockOverride = std::move(now);
}

bool S3Utils::accountClockIsSet() {
    std::lock_guard<std::mutex> lock(accountClockMutex);
    return static_cast<bool>(accountClockOverride);
}

void S3Utils::resetNetwork() {
    // Reads in flight keep the pool they hold; the next read builds a new one.
    RangedReadPool::reset();
    getAPIClient(false, true);
}
