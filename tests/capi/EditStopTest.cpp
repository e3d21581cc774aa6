// An edit call that stops part way, its writes refused by a full disk,
// leaves the file as it was before the call: every node it had already
// changed is put back, and it says so. The cloud is three nodes on a small
// tmpfs; the first two nodes' data is written out, the last one's is a hole
// (its points are zero bytes), so a classification that changes every point
// writes the first two and then finds no block for the third.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "support/FileBytes.h"
#include "support/KtrFixtureWriter.h"
#include "support/SparseKtr.h"
#include "support/TmpfsMount.h"

namespace {

constexpr int POINTS = 4000;
constexpr int64_t PAGE = 4096;

// Root and two leaves split on x, each with POINTS points stored as zero
// bytes.
KtrFixtureWriter zeroPointTree(int version) {
    KtrFixtureWriter w(version);
    SparseKtr::addZeroNode(w, KtrFixtureWriter::CHILD_LOWER | KtrFixtureWriter::CHILD_UPPER | KtrFixtureWriter::SPLIT_X,
                           POINTS);
    SparseKtr::addZeroNode(w, KtrFixtureWriter::SPLIT_X, POINTS);
    SparseKtr::addZeroNode(w, KtrFixtureWriter::SPLIT_X, POINTS);
    return w;
}

class EditStop : public testing::TestWithParam<int> {
protected:
    void TearDown() override { resetQuietly(); }
};

TEST_P(EditStop, AClassificationStoppedByAFullDiskPutsBackEveryNode) {
    const int version = GetParam();
    TmpfsMount mount(2);
    if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();
    const std::vector<uint8_t> whole = zeroPointTree(version).bytes();
    const size_t table = 124 + 3 * size_t(version == 18 ? 21 : 14);
    const size_t node = (whole.size() - table) / 3;
    ASSERT_EQ(std::vector<uint8_t>(whole.begin() + long(table), whole.end()),
              std::vector<uint8_t>(whole.size() - table, 0));
    const std::string path = mount.path() + "/stopped.ktr";
    ASSERT_TRUE(SparseKtr::writeWithHole(path, whole, table + 2 * node));
    ASSERT_EQ(FileBytes::read(path), whole);
    // Room for the journal of all three nodes, none for the hole's blocks.
    const int64_t journal = 52 + 3 * int64_t(node + 28);
    ASSERT_TRUE(mount.fillLeaving((journal + PAGE - 1) / PAGE * PAGE));

    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(std::wstring(path.begin(), path.end()).c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(id, 0);
    // Every point lies 0.25 over a large triangle in z = -0.25: each one's
    // class would change.
    const double triangle[9] = {-1, -1, -0.25, 3, -1, -0.25, -1, 3, -0.25};
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    classifyPointsByDistance(triangle, 1, identity, 0.5);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string failed = testing::internal::GetCapturedStderr();
    EXPECT_NE(failed.find("No space left on device"), std::string::npos) << failed;
    EXPECT_NE(printed.find("every node it had changed was put back as it was before it"), std::string::npos)
        << printed;
    EXPECT_EQ(FileBytes::read(path), whole) << "the file is as before the call";
    for (int n = 0; n < 3; ++n) {
        std::vector<double> xyz(size_t(POINTS) * 3);
        std::vector<unsigned char> attributes(size_t(POINTS) * 5, 0xFF);
        EXPECT_EQ(getNodePoints(xyz.data(), attributes.data(), id, n, false), POINTS);
        EXPECT_EQ(attributes, std::vector<unsigned char>(attributes.size(), 0)) << "node " << n;
    }
    closePointCloud(id);
    mount.dropFiller();
    EXPECT_EQ(FileBytes::read(path), whole);
}

INSTANTIATE_TEST_SUITE_P(BothVersions, EditStop, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

}  // namespace
