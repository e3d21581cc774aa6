// A KXM voxel model streamed from a loopback point-cloud server opens as the
// same model as the local file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "settings/NodeBudget.h"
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

// A model is read whole: its image, as long as the info names it, must fit
// the node memory budget beside its nodes before the server is asked for it.
TEST(VoxelStreamingTest, AModelImageBeyondTheNodeBudgetIsNotAskedFor) {
    const std::vector<uint8_t> bytes = KxmFixtureWriter::oneSided(8).bytes();
    TempFile file("budget.kxm", bytes);
    const KtrStreamHandler handler(file.path());
    LoopbackServer server;
    server.setHandler(handler);
    // The header's node count, little-endian at byte 8.
    const uint64_t nodes = bytes[8] | bytes[9] << 8 | bytes[10] << 16 | uint64_t(bytes[11]) << 24;
    struct RestoreBudget {
        ~RestoreBudget() { NodeBudget::setBudgetBytes(0); }
    } restore;

    NodeBudget::setBudgetBytes(nodes * NodeBudget::bytesPerNode() + bytes.size() - 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(loadPointCloudNetwork(server.url("/budget.kxm").c_str()), -1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(NodeBudget::modelRefusal(nodes, bytes.size())), std::string::npos) << printed;
    EXPECT_EQ(server.targets(), std::vector<std::string>{"/budget.kxm?info"});

    NodeBudget::setBudgetBytes(nodes * NodeBudget::bytesPerNode() + bytes.size());
    testing::internal::CaptureStdout();
    const int id = loadPointCloudNetwork(server.url("/budget.kxm").c_str());
    closePointCloud(id);
    const std::string opened = testing::internal::GetCapturedStdout();
    EXPECT_GE(id, 0) << opened;
}

}  // namespace
