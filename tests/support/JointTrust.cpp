/*
 * trust() joins the bytes of two PEM files into one temporary file, makes it the engine's extra
 * trust file and resets the network so new clients read it. The unique_ptr keeps that file until
 * the next call or destruction.
 */
#include "support/JointTrust.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "net/S3Utils.h"
#include "net/TrustedCertificates.h"
#include "support/TempFile.h"

namespace {
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

JointTrust::JointTrust() = default;
JointTrust::~JointTrust() = default;

void JointTrust::trust(const std::string& firstAuthority, const std::string& secondAuthority) {
    // An unreadable path yields no bytes, so the joined file then holds only the other file's
    // certificates.
    std::vector<uint8_t> both = fileBytes(firstAuthority);
    const std::vector<uint8_t> second = fileBytes(secondAuthority);
    both.insert(both.end(), second.begin(), second.end());
    file = std::make_unique<TempFile>("authorities.pem", both);
    TrustedCertificates::setExtraFile(file->path());
    S3Utils::resetNetwork();
}
