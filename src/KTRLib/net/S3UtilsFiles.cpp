// The user's files on the cloud service: list, signed links, e-mail and
// deletion (the operations of S3Utils that name a file).

#include <cstdio>
#include <exception>

#include "core/Utf8.h"
#include "net/ApiClient.h"
#include "net/ApiText.h"
#include "net/Json.h"
#include "net/S3Utils.h"
#include "net/UrlText.h"

namespace {

constexpr int API_TRIES = 3;
// The service's POSTs declare this type although their bodies are JSON.
const char* const POST_CONTENT_TYPE = "application/x-www-form-urlencoded; charset=UTF-8";

void printLine(FILE* stream, const std::string& line) {
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

// The name field of a listed key: from its last '/' on. Keys under a user's
// prefix always have one after the first character; any other key still
// gives a field that begins with '/', so every record keeps three fields.
std::string nameField(const std::string& key) {
    const size_t slash = key.rfind('/');
    if (slash != std::string::npos && slash > 0) return key.substr(slash);
    return key.compare(0, 1, "/") == 0 ? key : "/" + key;
}

std::string fileListText(const std::string& reply) {
    picojson::value parsed;
    if (!picojson::parse(parsed, reply).empty() || !parsed.is<picojson::object>()) return std::string();
    const picojson::object& root = parsed.get<picojson::object>();
    const auto contents = root.find("Contents");
    if (contents == root.end() || !contents->second.is<picojson::array>()) return std::string();
    std::string text;
    for (const picojson::value& element : contents->second.get<picojson::array>()) {
        if (!element.is<picojson::object>()) return std::string();
        const picojson::object& object = element.get<picojson::object>();
        text += nameField(ApiText::memberText(object, "Key")) + ",";
        text += ApiText::memberText(object, "LastModified") + ",";
        text += ApiText::memberText(object, "Size") + ",";
    }
    return text;
}

}  // namespace

std::string S3Utils::keyText(const std::string& prefix, const std::wstring& name) {
    return prefix + "/" + toUtf8(name);
}

std::string S3Utils::keyForQuery(const std::string& prefix, const std::wstring& name) {
    return ApiText::prefixForQuery(prefix) + "/" + UrlText::percentEncode(toUtf8(name));
}

std::wstring S3Utils::listFiles(bool* answered) {
    if (!refreshLoggedIn()) return std::wstring();
    try {
        const std::string reply = callLambdaURL("/ListFiles/", true, API_TRIES, "", "", nullptr, answered);
        std::wstring wide;
        // Text that is not UTF-8 gives no list rather than a repaired one.
        if (!fromUtf8(fileListText(reply), wide)) return std::wstring();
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
        printLine(stderr, "Request failed, error: " + result.error);
    } catch (const std::exception& e) {
        printLine(stderr, std::string("Request failed, error: ") + e.what());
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
        std::string body = "[" + ApiText::jsonString(url) + "]";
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
    const std::string body = "[{\"Key\":" + ApiText::jsonString(keyText(session.prefix, file)) + "}]";
    const long status = postToAPI("/DeleteFiles/", body, session.token);
    ApiText::wipe(session.token);
    const bool deleted = status == 200 || status == 206;
    if (deleted) listFiles();
    printLine(stdout, std::string("DELETE : ") + (deleted ? "1" : "0"));
    return deleted;
}
