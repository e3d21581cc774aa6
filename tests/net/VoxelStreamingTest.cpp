// A KXM voxel model streamed from a loopback point-cloud server opens as the
// same model as the local file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "net/FileNetwork.h"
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

// The image is read into one buffer of its announced length, not grown
// step by step as its pieces arrive (a doubling buffer would hold up to
// twice the image, and copy it, while it grows).
TEST(VoxelStreamingTest, AModelImageIsReadIntoOneBufferOfItsLength) {
    const double box[6] = {0, 0, 0, 100, 100, 100};
    const std::vector<uint8_t> bytes = KxmFixtureWriter::completeTree(box, 300001).bytes();
    TempFile file("large.kxm", bytes);
    LoopbackServer server;
    server.setHandler(KtrStreamHandler(file.path()));
    FileNetwork network;
    network.openFile(server.url("/large.kxm"), false, 0);
    testing::internal::CaptureStdout();
    network.fetchHeader();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(network.getTreeStructure(), nullptr);
    EXPECT_EQ(network.getTreeSize(), bytes.size());
    EXPECT_EQ(network.getTreeCapacity(), bytes.size());
    EXPECT_EQ(std::memcmp(network.getTreeStructure(), bytes.data(), bytes.size()), 0);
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
