/*
 * Imitates the account and file service over a loopback HTTPS server. Each request goes through
 * answer: a reply queued for its path comes first, then a route set for the path, then
 * serviceAnswer. serviceAnswer checks method and credentials and answers from the account, region
 * and file list held here. One mutex guards all that state and is also taken by the handler.
 * connectEngine points the engine's settings at this server and resets the engine's network layer.
 */
#include "support/CloudServiceImitation.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "net/Json.h"
#include "net/Network.h"
#include "net/S3Utils.h"
#include "net/ServiceEndpoints.h"
#include "net/UrlText.h"

namespace {

std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

bool isPost(const std::string& path) { return path == "/SendEmail/" || path == "/DeleteFiles/"; }

}  // namespace

CloudServiceImitation::CloudServiceImitation() : server(LoopbackServer::Scheme::Https) {
    fileList = {{"eu/xyz/bridge.ktr", "2024-05-01T10:00:00.000Z", 1048576},
                {"eu/xyz/pier.ktr", "2024-05-02T08:30:00.000Z", 900}};
    server.setHandler([this](const httplib::Request& request, httplib::Response& response) {
        const Reply reply = answer(request);
        response.status = reply.status;
        for (const auto& header : reply.headers) response.set_header(header.first, header.second);
        // Without pacing the whole body goes at once; with it, a content provider sends at most
        // paceStep bytes per call.
        if (reply.paceStep == 0) {
            response.set_content(reply.body, "application/json");
            return;
        }
        // The body is shared so the provider, called after this handler returns, still has it.
        auto body = std::make_shared<const std::string>(reply.body);
        response.set_content_provider(
            body->size(), "application/json",
            [body, step = reply.paceStep, every = reply.paceEvery](size_t offset, size_t length,
                                                                   httplib::DataSink& sink) {
                // Every piece but the first waits paceEvery, so 1000 bytes sent 10 at a time every
                // 10 ms take about a second.
                if (offset > 0) std::this_thread::sleep_for(every);
                return sink.write(body->data() + offset, std::min(step, length));
            });
    });
}

// The server stops first: a reply still being answered reads the routes and
// queues, which die before the server member would.
CloudServiceImitation::~CloudServiceImitation() { stop(); }

void CloudServiceImitation::stop() {
    S3Utils::resetNetwork();
    server.stop();
}

void CloudServiceImitation::connectEngine(const std::string& contentOrigin) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // An empty origin makes file content come from this same server.
        content = contentOrigin.empty() ? origin() : contentOrigin;
    }
    settings.trust(authorityFile());
    settings.point(
        {origin(), contentBase(), origin(), "127.0.0.1:" + std::to_string(server.port())});
    S3Utils::resetNetwork();
}

int CloudServiceImitation::logIn() {
    std::string u, p;
    {
        std::lock_guard<std::mutex> lock(mutex);
        u = user;
        p = password;
    }
    // Each byte of the name and password is widened to one wide character, so only ASCII text
    // converts as it reads.
    return S3Utils::login(std::wstring(u.begin(), u.end()), std::wstring(p.begin(), p.end()), 5);
}

int CloudServiceImitation::connectLoggedIn() {
    connectEngine();
    const int code = logIn();
    // Clearing the recorded requests leaves only those that follow the login.
    clearRequests();
    return code;
}

void CloudServiceImitation::logOut() { S3Utils::login(L"", L"", -1); }

std::string CloudServiceImitation::header(const LoopbackServer::Received& request, const std::string& name) {
    const auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
}

void CloudServiceImitation::setAccount(const std::string& u, const std::string& p, const std::string& t,
                                       const std::string& tl) {
    std::lock_guard<std::mutex> lock(mutex);
    user = u;
    password = p;
    token = t;
    tail = tl;
}

void CloudServiceImitation::setRegion(const std::string& r) {
    std::lock_guard<std::mutex> lock(mutex);
    region = r;
}

void CloudServiceImitation::setAccountData(long long used, long long limit, long long t) {
    std::lock_guard<std::mutex> lock(mutex);
    storageUsed = used;
    storageLimit = limit;
    tier = t;
}

void CloudServiceImitation::setFiles(std::vector<File> files) {
    std::lock_guard<std::mutex> lock(mutex);
    fileList = std::move(files);
}

std::vector<CloudServiceImitation::File> CloudServiceImitation::files() const {
    std::lock_guard<std::mutex> lock(mutex);
    return fileList;
}

std::string CloudServiceImitation::contentBase() const {
    std::lock_guard<std::mutex> lock(mutex);
    return content.empty() ? origin() : content;
}

std::string CloudServiceImitation::signedUrl(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex);
    return signedUrlLocked(key);
}

// Callers must hold the mutex. Each character of the key except '/' is percent-encoded on its own.
// The URL is built on the content origin, falling back to this server's origin.
std::string CloudServiceImitation::signedUrlLocked(const std::string& key) const {
    std::string path;
    for (char c : key) path += c == '/' ? std::string("/") : UrlText::percentEncode(std::string(1, c));
    return (content.empty() ? origin() : content) + "/" + path + "?X-Amz-Expires=900&X-Amz-" + SIGNATURE;
}

void CloudServiceImitation::queueReplies(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(mutex);
    // Replies go behind any still queued for the path, and answer hands them out one per request,
    // in order.
    for (Reply& reply : replies) queued[path].push_back(std::move(reply));
}

void CloudServiceImitation::setRoute(const std::string& path, Route route) {
    std::lock_guard<std::mutex> lock(mutex);
    routes[path] = std::move(route);
}

CloudServiceImitation::Reply CloudServiceImitation::value(const std::string& text) {
    // A 200 reply whose body is a JSON object with one member, value, holding text as a string.
    return Reply{200, picojson::value(picojson::object{{"value", picojson::value(text)}}).serialize(), {}};
}

std::string CloudServiceImitation::nestedJson(bool arrays, int depth) {
    std::string text;
    text.reserve(static_cast<size_t>(depth) * 6 + 1);
    // Depth 2 gives [[1]] for arrays and {"a":{"a":1}} for objects; each level takes at most six
    // characters, which the reserve counts.
    for (int i = 0; i < depth; ++i) text += arrays ? "[" : "{\"a\":";
    text += "1";
    text.append(static_cast<size_t>(depth), arrays ? ']' : '}');
    return text;
}

CloudServiceImitation::Reply CloudServiceImitation::status(int code, const std::string& body) {
    return Reply{code, body, {}};
}

CloudServiceImitation::Reply CloudServiceImitation::trickled(int code, const std::string& text, size_t bytes,
                                                              size_t bytesPerSecond) {
    Reply reply{code, text, {}};
    // Blanks after the JSON value: the reply still parses.
    if (reply.body.size() < bytes) reply.body.append(bytes - reply.body.size(), ' ');
    // A piece every 10 ms.
    reply.paceStep = std::max<size_t>(1, bytesPerSecond / 100);
    reply.paceEvery = std::chrono::milliseconds(10);
    return reply;
}

std::vector<LoopbackServer::Received> CloudServiceImitation::requests(const std::string& path) const {
    std::vector<LoopbackServer::Received> out;
    // Requests are matched on the path alone, with the query cut off at the first '?'.
    for (const auto& r : server.requests())
        if (pathOf(r.target) == path) out.push_back(r);
    return out;
}

CloudServiceImitation::Reply CloudServiceImitation::answer(const httplib::Request& request) {
    Route route;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto queue = queued.find(request.path);
        // A queued reply wins over routes and built-in answers, and is used once.
        if (queue != queued.end() && !queue->second.empty()) {
            Reply next = std::move(queue->second.front());
            queue->second.pop_front();
            return next;
        }
        const auto it = routes.find(request.path);
        // The route is copied under the lock and called after release, so a route may call members
        // that lock this non-recursive mutex.
        if (it != routes.end()) route = it->second;
    }
    return route ? route(request) : serviceAnswer(request);
}

CloudServiceImitation::Reply CloudServiceImitation::serviceAnswer(const httplib::Request& request) {
    const std::string& path = request.path;
    const std::string authorization = request.get_header_value("Authorization");
    std::lock_guard<std::mutex> lock(mutex);
    // Only /SendEmail/ and /DeleteFiles/ take POST; every other path, known or not, must be GET,
    // else 405.
    if (request.method != (isPost(path) ? "POST" : "GET")) return status(405);

    if (path == "/Login/") {
        // The product is the whole query after '?'; with no '?', find gives npos, the +1 wraps to
        // 0 and the whole target is taken.
        const std::string product = request.target.substr(request.target.find('?') + 1);
        static const std::vector<std::string> products = {"NIMBREL", "TORVANE", "TEVRO",
                                                          "MASSEL",  "QUADEL",  "KTRVIEWER"};
        bool known = false;
        for (const std::string& p : products) known = known || p == product;
        if (!known) return status(400);
        // The login expects the name and password inside the Authorization header and answers with
        // the token and tail joined by a comma.
        if (authorization != "Bearer username=" + user + "&password=" + password) return status(400);
        return value(token + "," + tail);
    }
    // Every other path needs the token from the login, else 401.
    if (authorization != "Bearer " + token) return status(401);

    if (path == "/GetNimbrelData/") {
        // storage=storage_location asks for the region; any other query gets the usage figures as
        // JSON text inside the value string.
        if (request.get_param_value("storage") == "storage_location") return value(region);
        return value("{\"storage_used\":" + std::to_string(storageUsed) + ",\"storage_limit\":" +
                     std::to_string(storageLimit) + ",\"tier\":" + std::to_string(tier) + "}");
    }
    if (path == "/ListFiles/") {
        picojson::array contents;
        for (const File& f : fileList) {
            picojson::object o;
            o["Key"] = picojson::value(f.key);
            o["LastModified"] = picojson::value(f.lastModified);
            o["Size"] = picojson::value(static_cast<int64_t>(f.size));
            contents.emplace_back(o);
        }
        picojson::object root;
        root["Contents"] = picojson::value(contents);
        return value(picojson::value(root).serialize());
    }
    if (path == "/GetSignedURL/") {
        if (!request.has_param("file")) return status(400);
        return value(signedUrlLocked(request.get_param_value("file")));
    }
    if (path == "/SendEmail/") {
        picojson::value body;
        // The body must be a JSON array of exactly one string, and the query needs both email and
        // time.
        const bool oneString = picojson::parse(body, request.body).empty() && body.is<picojson::array>() &&
                               body.get<picojson::array>().size() == 1 &&
                               body.get<picojson::array>()[0].is<std::string>();
        if (!request.has_param("email") || !request.has_param("time") || !oneString) return status(400);
        return value("sent");
    }
    if (path == "/DeleteFiles/") {
        picojson::value body;
        if (!picojson::parse(body, request.body).empty() || !body.is<picojson::array>()) return status(400);
        for (const picojson::value& item : body.get<picojson::array>()) {
            if (!item.is<picojson::object>() || !item.contains("Key") || !item.get("Key").is<std::string>())
                return status(400);
            const std::string key = item.get("Key").get<std::string>();
            // Only the first key that matches a file is deleted before replying; if none matches,
            // or the array is empty, the answer is 404.
            for (auto it = fileList.begin(); it != fileList.end(); ++it) {
                if (it->key == key) {
                    fileList.erase(it);
                    return value("deleted");
                }
            }
        }
        return status(404);
    }
    return status(404);
}
