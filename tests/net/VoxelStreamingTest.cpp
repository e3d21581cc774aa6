// A KXM voxel model streamed from a loopback point-cloud server opens as the
// same model as the local file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "support/KtrStreamHandler.h"
#include "support/KxmFixtureWriter.h"
#include "support/LoopbackServer.h"
#include "support/TempFile.h"

namespace {

TEST(VoxelStreamingTest, AStreamedModelIsTheModelImage) {
    const std::vector<uint8_t> bytes = KxmFixtureWriter::oneSided(8).bytes();
    TempFile file("streamed.kxm", bytes);
    LoopbackServer server;
    server.setHandler(KtrStreamHandler(file.path()));
    testing::internal::CaptureStdout();
    const int id = loadPointCloudNetwork(server.url("/streamed.kxm").c_str());
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_GE(id, 0) << printed;
    EXPECT_EQ(getVersion(id), 90);
    EXPECT_EQ(getPointCount(id), 4);
    ASSERT_EQ(getReserved(id), static_cast<long long>(bytes.size()));
    std::vector<char> image(bytes.size());
    getTreeStructure(id, image.data());
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.end()), bytes);
    testing::internal::CaptureStdout();
    closePointCloud(id);
    testing::internal::GetCapturedStdout();
}

}  // namespace
