/*
 * Sets up each upload test: the service imitation logs in, and makeFile writes deterministic bytes
 * that the storage imitation expects. startUpload hands the file's path to the engine, and
 * followToEnd samples the progress until it reaches 1. TearDown releases the storage and waits for
 * the upload thread.
 */
#include "support/UploadFixture.h"

#include <chrono>
#include <thread>

#include "FerroxEngine.h"
#include "net/S3Utils.h"

void UploadFixture::SetUp() { ASSERT_EQ(service.connectLoggedIn(), 0); }

void UploadFixture::TearDown() {
    storage.release();
    S3Utils::waitForUpload();
}

std::vector<uint8_t> uploadBytes(long long size) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // A 32-bit xorshift from a fixed nonzero start, since a zero state would stay zero. Each byte
    // is the low byte of the state, so a shorter run is a prefix of a longer one.
    uint32_t x = 2463534242u;
    for (uint8_t& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

void UploadFixture::makeFile(long long size, const std::string& name) {
    const std::vector<uint8_t> bytes = uploadBytes(size);
    storage.expectFile(std::string(bytes.begin(), bytes.end()));
    file = std::make_unique<TempFile>(name, bytes);
}

bool UploadFixture::startUpload() { return uploadNimbrelFile(file->widePath().c_str()); }

std::vector<float> UploadFixture::followToEnd() {
    std::vector<float> samples;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        samples.push_back(getNimbrelUploadProgress());
        if (samples.back() >= 1.0f) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    S3Utils::waitForUpload();
    return samples;
}

bool UploadFixture::listed(const std::string& name) {
    const std::wstring list = listNimbrelFiles();
    // The slash and comma around the name keep, say, myscan.ktr or scan.ktr.bak from matching
    // scan.ktr.
    const std::wstring field = L"/" + std::wstring(name.begin(), name.end()) + L",";
    return list.find(field) != std::wstring::npos;
}

::testing::AssertionResult risesToOne(const std::vector<float>& samples) {
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i] < samples[i - 1])
            return ::testing::AssertionFailure() << "progress fell from " << samples[i - 1] << " to " << samples[i];
    if (samples.empty() || samples.back() != 1.0f)
        return ::testing::AssertionFailure() << "progress ended at " << (samples.empty() ? -1.0f : samples.back());
    return ::testing::AssertionSuccess();
}
