#pragma once
// Certificates that the engine's TLS clients trust in addition to the
// system's store. Only tests set any (a test authority for the loopback
// servers); verification of the peer and its host name is never switched
// off.
//
// Threads: the process-wide file name is guarded by a mutex; a loaded set is
// immutable and shared by every handle of a pool, so that all of them trust
// the same certificates whatever is set later.

#include <memory>
#include <string>
#include <vector>

typedef struct x509_st X509;
typedef struct ssl_ctx_st SSL_CTX;

class TrustedCertificates {
public:
    ~TrustedCertificates();
    TrustedCertificates(const TrustedCertificates&) = delete;
    TrustedCertificates& operator=(const TrustedCertificates&) = delete;

    // For tests only: a PEM file whose certificates clients made afterwards
    // trust too; an empty path trusts the system store alone.
    static void setExtraFile(const std::string& pemPath);
    // The file set now; empty when none is.
    static std::string extraFile();
    // Reads the file set now; null when none is set. Throws
    // std::runtime_error when the file holds no certificate.
    static std::shared_ptr<const TrustedCertificates> loadExtra();

    // Adds the certificates to a TLS context's store (which already holds
    // the system's). Returns false when the context has no store.
    bool addTo(SSL_CTX* context) const;

private:
    TrustedCertificates() = default;
    std::vector<X509*> certificates;
};
