#pragma once
// Shared set-up of the upload tests: the service imitation with its storage,
// logged in, a file of given size and the upload run to its end while its
// progress is sampled.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/CloudServiceImitation.h"
#include "support/StorageImitation.h"
#include "support/TempFile.h"

class UploadFixture : public ::testing::Test {
protected:
    void SetUp() override;
    // Waits for the upload thread, so that nothing runs into the next test.
    void TearDown() override;

    // A file of size deterministic bytes called name; the storage expects them.
    void makeFile(long long size, const std::string& name = "scan.ktr");
    bool startUpload();
    // Samples the progress until it reaches 1.0 (at most ten seconds), then
    // waits for the upload thread. Returns the samples.
    std::vector<float> followToEnd();
    // Whether the service's file list holds "/name,".
    bool listed(const std::string& name);

    CloudServiceImitation service;
    StorageImitation storage{service};
    std::unique_ptr<TempFile> file;
};

// size bytes of a fixed pseudo-random sequence: no part looks like another.
std::vector<uint8_t> uploadBytes(long long size);

// Every sample is at least the one before, and the last is 1.
::testing::AssertionResult risesToOne(const std::vector<float>& samples);
