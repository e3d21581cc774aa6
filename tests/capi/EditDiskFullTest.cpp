// An in-place edit on a disk that cannot give the blocks it needs: a sparse
// file (its point data a hole) on a full tmpfs. Writing through a shared
// mapping there kills the process with SIGBUS; the edit must instead stop,
// print why, and leave the file as it was, with all its points. The edit
// runs in a forked child (a one-node cloud needs no pool thread), so that a
// SIGBUS fails the test instead of ending the test program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "support/LoadFixtures.h"
#include "support/TmpfsMount.h"
#include "tree/KTRNode.h"

namespace {

constexpr int POINTS = 4000;
constexpr int64_t PAGE = 4096;

std::vector<uint8_t> contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct FullDiskCase {
    const char* name;
    int version;
    bool journalFits;  // room for the journal, none for the hole's blocks
};

class EditOnFullDisk : public testing::TestWithParam<FullDiskCase> {
protected:
    void TearDown() override { resetQuietly(); }
};

TEST_P(EditOnFullDisk, StopsWithAReasonAndKeepsEveryPoint) {
    const FullDiskCase c = GetParam();
    TmpfsMount mount(2);
    if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();

    // Points at the node's minimum with every attribute 0 store as zero
    // bytes (version 18: records of delta 0, each in the first cell): the
    // file can hold them as a hole.
    KtrFixtureWriter w(c.version);
    w.addNode(0, std::vector<KtrFixtureWriter::Point>(POINTS), 17, 10000);
    if (c.version == 18) {
        w.node(0).rawData = std::vector<uint8_t>(size_t(POINTS) * 4, 0);
        w.node(0).pointCount = w.node(0).originalPointCount = uint16_t(POINTS);
        w.node(0).dataLength = uint32_t(POINTS * 4);
    }
    const std::vector<uint8_t> whole = w.bytes();
    const size_t table = 124 + size_t(c.version == 18 ? 21 : 14);
    ASSERT_EQ(std::vector<uint8_t>(whole.begin() + long(table), whole.end()),
              std::vector<uint8_t>(whole.size() - table, 0));
    const std::string path = mount.path() + "/sparse.ktr";
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, whole.data(), table), ssize_t(table));
        ASSERT_EQ(::ftruncate(fd, off_t(whole.size())), 0);
        ::close(fd);
    }
    ASSERT_EQ(contents(path), whole);
    const int64_t data = int64_t(whole.size() - table);
    ASSERT_TRUE(mount.fillLeaving(c.journalFits ? (data + PAGE - 1) / PAGE * PAGE + PAGE : 0));

    testing::internal::CaptureStdout();
    const int id = loadPointCloudFile(std::wstring(path.begin(), path.end()).c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(id, 0);
    KTRNode* node = LoadFixtures::node(id, 0);
    node->setSelectionBits(std::vector<bool>(size_t(POINTS), true));
    EXPECT_EXIT(
        {
            setLasValueOnSelectedPoints(5);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), c.journalFits ? "An edit stopped.*No space left" : "journal.*No space left on device");
    closePointCloud(id);
    EXPECT_EQ(contents(path), whole) << "the file is as it was";
    mount.dropFiller();

    testing::internal::CaptureStdout();
    const int again = loadPointCloudFile(std::wstring(path.begin(), path.end()).c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(again, 0);
    EXPECT_EQ(getPointCount(again), POINTS);
    std::vector<double> xyz(size_t(POINTS) * 3);
    std::vector<unsigned char> attributes(size_t(POINTS) * 5, 0xFF);
    EXPECT_EQ(getNodePoints(xyz.data(), attributes.data(), again, 0, false), POINTS);
    EXPECT_EQ(attributes, std::vector<unsigned char>(attributes.size(), 0));
}

INSTANTIATE_TEST_SUITE_P(SparseOnTmpfs, EditOnFullDisk,
                         testing::Values(FullDiskCase{"V17NoRoomAtAll", 17, false},
                                         FullDiskCase{"V17RoomForTheJournalOnly", 17, true},
                                         FullDiskCase{"V18NoRoomAtAll", 18, false},
                                         FullDiskCase{"V18RoomForTheJournalOnly", 18, true}),
                         [](const testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

}  // namespace
