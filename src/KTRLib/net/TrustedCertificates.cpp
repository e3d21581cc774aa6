/*
 * Loads PEM certificate files into lists of owned X509 objects and adds them to a TLS context's
 * certificate store. The extra file's path is process-wide state behind a mutex. loadExtra takes a
 * snapshot of that path, reads the file and throws if the file is unreadable or empty, while
 * readBundle reports the same failures by returning null. A loaded set is only read afterwards and
 * frees its certificates when destroyed.
 */
#include "net/TrustedCertificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <stdexcept>

namespace {

std::mutex& extraMutex() {
    static std::mutex m;
    return m;
}

std::string& extraPath() {  // guarded by extraMutex
    static std::string path;
    return path;
}

}  // namespace

TrustedCertificates::~TrustedCertificates() {
    for (X509* cert : certificates) X509_free(cert);
}

void TrustedCertificates::setExtraFile(const std::string& pemPath) {
    std::lock_guard<std::mutex> lock(extraMutex());
    extraPath() = pemPath;
}

std::string TrustedCertificates::extraFile() {
    std::lock_guard<std::mutex> lock(extraMutex());
    return extraPath();
}

std::shared_ptr<const TrustedCertificates> TrustedCertificates::loadExtra() {
    const std::string path = extraFile();
    if (path.empty()) return nullptr;
    std::shared_ptr<TrustedCertificates> set(new TrustedCertificates());
    if (!set->readFile(path)) throw std::runtime_error("Cannot load trusted certificates: " + path);
    // An unreadable file and a readable file without a certificate give different messages.
    if (set->certificates.empty()) throw std::runtime_error("No certificate in " + path);
    return set;
}

std::unique_ptr<const TrustedCertificates> TrustedCertificates::readBundle(const std::string& pemPath) {
    std::unique_ptr<TrustedCertificates> set(new TrustedCertificates());
    if (pemPath.empty() || !set->readFile(pemPath) || set->certificates.empty()) return nullptr;
    return set;
}

bool TrustedCertificates::readFile(const std::string& pemPath) {
    BIO* in = BIO_new_file(pemPath.c_str(), "r");
    if (in == nullptr) {
        // Drops the failed open's entries from OpenSSL's error queue, so a later error check
        // elsewhere does not see them.
        ERR_clear_error();
        return false;
    }
    // Plain and "TRUSTED" certificate blocks alike; other blocks are skipped.
    while (X509* cert = PEM_read_bio_X509_AUX(in, nullptr, nullptr, nullptr)) certificates.push_back(cert);
    BIO_free(in);
    // The read loop ends at its first failure, normally the end of input, and that failure queues
    // an error of its own, which is cleared here.
    ERR_clear_error();
    return true;
}

bool TrustedCertificates::addTo(SSL_CTX* context) const {
    X509_STORE* store = context ? SSL_CTX_get_cert_store(context) : nullptr;
    if (store == nullptr) return false;
    // A certificate already in the store (a second connection of the same
    // context) is no error.
    for (X509* cert : certificates) X509_STORE_add_cert(store, cert);
    ERR_clear_error();
    return true;
}
