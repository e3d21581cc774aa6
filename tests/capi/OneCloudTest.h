#pragma once
// Opening fixture files through the C interface with the loader's lines
// kept out of the test log, and a fixture that closes every cloud after
// each test.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "support/KtrFixtureWriter.h"
#include "support/TempFile.h"
#include "tree/PointClouds.h"

inline int loadQuietly(const TempFile& file) {
    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(file.widePath().c_str());
    testing::internal::GetCapturedStdout();
    return id;
}

inline void resetQuietly() {
    testing::internal::CaptureStdout();
    reset();
    testing::internal::GetCapturedStdout();
}

// A writer whose header bounds are (10, 20, 30) to (12, 24, 36).
inline KtrFixtureWriter writerInTestBox(int version = 17) {
    KtrFixtureWriter w(version);
    const double box[6] = {10, 20, 30, 12, 24, 36};
    std::memcpy(w.header().bounds, box, sizeof box);
    return w;
}

class OneCloudTest : public testing::Test {
protected:
    void open(const KtrFixtureWriter& writer, const char* name) {
        file = std::make_unique<TempFile>(name, writer.bytes());
        id = loadQuietly(*file);
        ASSERT_EQ(id, 0);
    }
    // Writes the fixture at a path of the test's own (on a TmpfsMount, to
    // run its disk full) and opens it; bytesAtPath reads it back.
    void openAt(const std::string& path, const KtrFixtureWriter& writer) {
        filePath = path;
        const std::vector<uint8_t> whole = writer.bytes();
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(whole.data(), 1, whole.size(), out), whole.size());
        std::fclose(out);
        testing::internal::CaptureStdout();
        id = loadPointCloudFile(std::wstring(path.begin(), path.end()).c_str());
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(id, 0);
    }
    std::vector<uint8_t> bytesAtPath() const {
        std::vector<uint8_t> all;
        std::FILE* in = std::fopen(filePath.c_str(), "rb");
        if (in == nullptr) return all;
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) all.insert(all.end(), chunk, chunk + n);
        std::fclose(in);
        return all;
    }
    void TearDown() override {
        resetQuietly();
        EXPECT_TRUE(pointClouds.empty());
        EXPECT_EQ(loaded, 0);
    }
    PointCloud& cloud() { return *findPointCloud(id); }

    std::unique_ptr<TempFile> file;
    std::string filePath;  // openAt's
    int id = -1;
};
