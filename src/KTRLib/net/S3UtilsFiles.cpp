// The user's files on the cloud service: list, signed links, e-mail and
// deletion (the operations of S3Utils that name a file).

#include <exception>

#include "core/Message.h"
#include "core/Utf8.h"
#include "net/ApiClient.h"
#include "net/ApiText.h"
#include "net/FileListText.h"
#include "net/Json.h"
#include "net/S3Utils.h"
#include "net/UrlText.h"

namespace {

constexpr int API_TRIES = 3;
// The service's POSTs declare this type although their bodies are JSON.
const char* const POST_CONTENT_TYPE = "application/x-www-form-urlencoded; charset=UTF-8";

}  // namespace

std::string S3Utils::keyText(const std::string& prefix, const std::wstring& name) {
    return prefix + "/" + toUtf8(name);
}

std::string S3Utils::keyForQuery(const std::string& prefix, const std::wstring& name) {
    return ApiText::prefixForQuery(prefix) + "/" + UrlText::percentEncode(toUtf8(name));
}

std::wstring S3Utils::listFiles(CallReport* report) {
    if (!refreshLoggedIn()) return std::wstring();
    CallReport own;
    CallReport& outcome = report != nullptr ? *report : own;
    try {
        int err = -1;
        std::string reply = callLambdaURL("/ListFiles/", true, API_TRIES, "", "", &err, &outcome, LIST_REPLY_BYTES);
        if (outcome.tooLarge) {
            // An empty list would read as "no files".
            printError("The file list is too large to show: its reply passed " + std::to_string(LIST_REPLY_BYTES) +
                       " bytes");
            return std::wstring();
        }
        long long entries = -1;
        std::string unreadable;
        std::string records = FileListText::records(reply, &entries, &unreadable);
        std::string().swap(reply);
        // The service answered, but with no list: an empty list would read
        // as "no files". The host call asks no more after such an answer,
        // so this is said once per call.
        if (err == 0 && entries < 0) printError("The file list from the Nimbrel API cannot be read: " + unreadable);
        outcome.emptyList = err == 0 && entries == 0;
        std::wstring wide;
        // Every record is UTF-8 by now.
        fromUtf8(records, wide);
        return wide;
    } catch (const std::exception&) {
        return std::wstring();
    }
}

std::string S3Utils::getSignedURL(const std::wstring& name) {
    Session session = currentSession();
    if (!session.loggedIn) return std::string();
    std::string url = callLambdaURL("/GetSignedURL/", true, API_TRIES, session.token,
                                    "file=" + keyForQuery(session.prefix, name), nullptr);
    ApiText::wipe(session.token);
    return url;
}

long S3Utils::postToAPI(const std::string& target, const std::string& body, const std::string& token) {
    try {
        const std::shared_ptr<ApiClient> client = getAPIClient(true, false);
        std::string reply;
        const HttpResult result =
            client->send(HttpRequest::Method::Post, target, token, {{"Content-Type", POST_CONTENT_TYPE}}, body, reply);
        if (result.replied()) return result.status;
        printError("Request failed, error: " + result.error);
    } catch (const std::exception& e) {
        printError(std::string("Request failed, error: ") + e.what());
    }
    return 0;
}

void S3Utils::emailLink(const wchar_t* file, const wchar_t* email, int duration) {
    if (file == nullptr || email == nullptr) return;
    Session session = currentSession();
    if (!session.loggedIn) return;
    const std::string d = std::to_string(duration);
    std::string url = callLambdaURL("/GetSignedURL/", true, API_TRIES, session.token,
                                    "duration=" + d + "&file=" + keyForQuery(session.prefix, file), nullptr);
    // An e-mail without a link would only confuse its reader.
    if (!url.empty()) {
        std::string body = picojson::value(picojson::array{picojson::value(url)}).serialize();
        postToAPI("/SendEmail/?email=" + UrlText::percentEncode(toUtf8(email)) + "&time=" + d, body, session.token);
        ApiText::wipe(body);
    }
    ApiText::wipe(url);
    ApiText::wipe(session.token);
}

bool S3Utils::deleteFile(const wchar_t* file) {
    if (file == nullptr) return false;
    Session session = currentSession();
    if (!session.loggedIn) return false;
    const picojson::object key{{"Key", picojson::value(keyText(session.prefix, file))}};
    const std::string body = picojson::value(picojson::array{picojson::value(key)}).serialize();
    const long status = postToAPI("/DeleteFiles/", body, session.token);
    ApiText::wipe(session.token);
    const bool deleted = status == 200 || status == 206;
    if (deleted) listFiles();
    printMessage(std::string("DELETE : ") + (deleted ? "1" : "0"));
    return deleted;
}
