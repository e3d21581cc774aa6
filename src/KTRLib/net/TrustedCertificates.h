#pragma once
// Sets of certificates that the engine's TLS clients trust: the system's
// bundle, read once per process, and certificates in addition to it, which
// only tests set (a test authority for the loopback servers). Verification
// of the peer and its host name is never switched off.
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
    // The certificates of a PEM bundle (the system's); null when the file
    // cannot be read or holds none.
    static std::unique_ptr<const TrustedCertificates> readBundle(const std::string& pemPath);

    // Adds the certificates to a TLS context's store (which already holds
    // the system's). Returns false when the context has no store.
    bool addTo(SSL_CTX* context) const;

private:
    TrustedCertificates() = default;
    // Appends every certificate of the file; false when it cannot be opened.
    bool readFile(const std::string& pemPath);
    std::vector<X509*> certificates;
};
