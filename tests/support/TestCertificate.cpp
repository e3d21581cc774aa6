#include "support/TestCertificate.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TestCertificate: ") + what);
}

EVP_PKEY* makeKey() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context carries the issuer and the subject for extension values that refer to them. The
    // extension is freed after adding because X509_add_ext stores its own copy.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey) {
    X509* cert = X509_new();
    check(cert != nullptr, "certificate");
    // The version value 2 means an X.509 v3 certificate, which the extensions below need.
    X509_set_version(cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the eight random bytes a positive serial number.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // The certificate is valid from an hour before now until a day after.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    // With no issuer, the certificate names itself as issuer and signs itself, so the caller
    // passes its own key as issuerKey.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    if (issuer) {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1");
    } else {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "signature");
    return cert;
}

}  // namespace

TestCertificate::TestCertificate(const std::string& authorityName) {
    authorityKey = makeKey();
    authorityCert = makeCertificate(authorityKey, authorityName.c_str(), nullptr, authorityKey);
    serverPrivateKey = makeKey();
    serverCert = makeCertificate(serverPrivateKey, "127.0.0.1", authorityCert, authorityKey);

    char pathTemplate[] = "/tmp/ktr_test_ca_XXXXXX";
    // mkstemp claims a unique name. The file is then closed and reopened with fopen because
    // PEM_write_X509 writes to a FILE.
    const int fd = mkstemp(pathTemplate);
    check(fd >= 0, "temporary file");
    close(fd);
    authorityPath = pathTemplate;
    FILE* out = std::fopen(authorityPath.c_str(), "w");
    check(out != nullptr, "open authority file");
    const bool written = PEM_write_X509(out, authorityCert) == 1;
    std::fclose(out);
    check(written, "write authority file");
}

TestCertificate::~TestCertificate() {
    if (!authorityPath.empty()) std::remove(authorityPath.c_str());
    X509_free(serverCert);
    EVP_PKEY_free(serverPrivateKey);
    X509_free(authorityCert);
    EVP_PKEY_free(authorityKey);
}
