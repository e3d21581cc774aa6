#pragma once
// A certificate authority and a server certificate for 127.0.0.1, made when
// a test runs (nothing secret lives in the repository). The authority's
// certificate is written to a PEM file that a test hands to the engine's
// test-only trust setting; a second TestCertificate is an authority that
// nothing trusts.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

class TestCertificate {
public:
    // authorityName: the authority's common name. A client that trusts two
    // test authorities at once finds each server's issuer by this name, so
    // such authorities need names of their own.
    explicit TestCertificate(const std::string& authorityName = DEFAULT_AUTHORITY_NAME);
    static constexpr const char* DEFAULT_AUTHORITY_NAME = "Ferrox test authority";
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    X509* serverCertificate() const { return serverCert; }
    EVP_PKEY* serverKey() const { return serverPrivateKey; }
    // PEM file of the authority that signed the server certificate.
    const std::string& authorityFile() const { return authorityPath; }

private:
    EVP_PKEY* authorityKey = nullptr;
    X509* authorityCert = nullptr;
    EVP_PKEY* serverPrivateKey = nullptr;
    X509* serverCert = nullptr;
    std::string authorityPath;
};
