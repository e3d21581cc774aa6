#include "net/Network.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "core/Cores.h"
#include "core/Utf8.h"

namespace {

std::mutex& extraTrustMutex() {
    static std::mutex m;
    return m;
}

std::string& extraTrustPath() {  // guarded by extraTrustMutex
    static std::string path;
    return path;
}

[[noreturn]] void unsupportedUrl(const std::string& url, const char* why) {
    throw std::invalid_argument("Unsupported URL (" + std::string(why) + "): " + url);
}

std::string replaceSpaces(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ') {
            out += "%20";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Host names and addresses only: anything else could change what the HTTP
// library's own URL parsing makes of scheme://host:port.
bool isHostText(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool isPortText(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const int value = std::stoi(text);
    return value >= 1 && value <= 65535;
}

// Adds every certificate of a PEM file to the client's trust store; the
// library adds the system's certificates to the same store when it connects.
void trustExtraCertificates(SSL_CTX* context, const std::string& pemPath) {
    X509_STORE* store = context ? SSL_CTX_get_cert_store(context) : nullptr;
    BIO* in = BIO_new_file(pemPath.c_str(), "r");
    if (!store || !in) {
        if (in) BIO_free(in);
        throw std::runtime_error("Cannot load trusted certificates: " + pemPath);
    }
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    BIO_free(in);
    if (added == 0) throw std::runtime_error("No certificate in " + pemPath);
}

// Releases a claimed client however the request ends.
class ClientClaim {
public:
    ClientClaim(size_t index, std::function<void(size_t)> release) : index(index), release(std::move(release)) {}
    ~ClientClaim() { release(index); }
    size_t getIndex() const { return index; }
    ClientClaim(const ClientClaim&) = delete;
    ClientClaim& operator=(const ClientClaim&) = delete;

private:
    size_t index;
    std::function<void(size_t)> release;
};

}  // namespace

void Network::setExtraTrustedCertificates(const std::string& pemPath) {
    std::lock_guard<std::mutex> lock(extraTrustMutex());
    extraTrustPath() = pemPath;
}

Network::Network(const std::wstring& wideUrl) {
    const std::string url = replaceSpaces(toUtf8(wideUrl));
    const size_t colon = url.find(':');
    if (colon == std::string::npos || url.compare(colon, 3, "://") != 0) unsupportedUrl(url, "no scheme");
    scheme = url.substr(0, colon);
    if (scheme != "http" && scheme != "https") unsupportedUrl(url, "scheme is not http or https");
    const std::string rest = url.substr(colon + 3);
    const size_t portColon = rest.find(':');
    if (portColon == std::string::npos) unsupportedUrl(url, "no port");
    host = rest.substr(0, portColon);
    if (!isHostText(host)) unsupportedUrl(url, "bad host");
    const size_t slash = rest.find('/', portColon);
    if (slash == std::string::npos) unsupportedUrl(url, "no path");
    port = rest.substr(portColon + 1, slash - portColon - 1);
    if (!isPortText(port)) unsupportedUrl(url, "bad port");
    path = rest.substr(slash);

    const std::string origin = scheme + "://" + host + ":" + port;
    // Read once, so that every client of the pool trusts the same set.
    std::string extraTrust;
    if (scheme == "https") {
        std::lock_guard<std::mutex> lock(extraTrustMutex());
        extraTrust = extraTrustPath();
    }
    const int clients = hardwareThreads();
    for (int k = 0; k < clients; ++k) {
        auto client = std::make_unique<httplib::Client>(origin);
        if (!client->is_valid()) throw std::runtime_error("Cannot create an HTTP client for " + origin);
        configureClient(*client, extraTrust);
        dataConnectionClients.push_back(std::move(client));
        dataConnectionBusy.push_back(false);
    }
    networkState = true;
}

Network::~Network() = default;

void Network::configureClient(httplib::Client& client, const std::string& extraTrust) const {
    client.set_keep_alive(true);
    client.set_connection_timeout(REQUEST_TIMEOUT_SECONDS, 0);
    client.set_read_timeout(REQUEST_TIMEOUT_SECONDS, 0);
    client.set_write_timeout(REQUEST_TIMEOUT_SECONDS, 0);
    if (!extraTrust.empty()) trustExtraCertificates(client.ssl_context(), extraTrust);
}

size_t Network::claimClient() {
    std::unique_lock<std::mutex> lock(poolMutex);
    for (;;) {
        for (size_t i = 0; i < dataConnectionBusy.size(); ++i) {
            if (!dataConnectionBusy[i]) {
                dataConnectionBusy[i] = true;
                return i;
            }
        }
        clientReleased.wait(lock);
    }
}

void Network::releaseClient(size_t index) {
    {
        std::lock_guard<std::mutex> lock(poolMutex);
        dataConnectionBusy[index] = false;
    }
    clientReleased.notify_one();
}

long long Network::processQuery(const std::string& query, char* destination, long long capacity) {
    long long copied = 0;
    return processQuery(query, [&](const char* data, size_t length) {
        const long long room = capacity - copied;
        const long long n = static_cast<long long>(length) < room ? static_cast<long long>(length) : room;
        if (n > 0) std::memcpy(destination + copied, data, static_cast<size_t>(n));
        copied += n;
        // A body longer than the destination is a wrong reply whatever
        // follows: stop reading it rather than drain a hostile stream.
        return static_cast<long long>(length) <= room;
    });
}

long long Network::processQuery(const std::string& query, const BodySink& sink) {
    if (!networkState) return 0;
    // The client vector is fixed once built; only the busy flags need the lock.
    const ClientClaim claim(claimClient(), [this](size_t i) { releaseClient(i); });
    httplib::Client& client = *dataConnectionClients[claim.getIndex()];
    long long received = 0;
    bool sinkStopped = false;
    try {
        const httplib::Result result = client.Get(path + query, [&](const char* data, size_t length) {
            received += static_cast<long long>(length);
            if (sink(data, length)) return true;
            sinkStopped = true;
            return false;
        });
        if (result || sinkStopped) return received;
        std::ostringstream line;
        line << result.error();
        std::printf("%s\n", line.str().c_str());
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Request failed, error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Request failed, error: unknown exception\n");
    }
    return 0;
}
