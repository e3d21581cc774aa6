#pragma once
// Opening fixture files through the C interface with the loader's lines
// kept out of the test log, and a fixture that closes every cloud after
// each test.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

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
    void TearDown() override {
        resetQuietly();
        EXPECT_TRUE(pointClouds.empty());
        EXPECT_EQ(loaded, 0);
    }
    PointCloud& cloud() { return *findPointCloud(id); }

    std::unique_ptr<TempFile> file;
    int id = -1;
};
