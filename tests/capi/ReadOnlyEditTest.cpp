// Edits of a file opened read-only because another opening holds it for
// editing: each is refused, changes nothing, and says so once.
#include <gtest/gtest.h>


#include <functional>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "core/EditLock.h"
#include "support/BenchFixtures.h"
#include "support/NodePoints.h"

namespace {

constexpr int NODES = 7;

class ReadOnlyEdit : public testing::TestWithParam<int> {
protected:
    void TearDown() override { resetQuietly(); }
};

// Each search resumes one character past the last match, so overlapping matches are counted too;
// text without the line gives 0.
size_t occurrences(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

// Snapshots the data of all NODES nodes; comparing two snapshots shows whether a call changed any
// point the opening shows.
std::vector<NodeData> everyNode(int id) {
    std::vector<NodeData> nodes;
    for (int n = 0; n < NODES; ++n) nodes.push_back(nodeDataOf(id, n));
    return nodes;
}

TEST_P(ReadOnlyEdit, EachRefusedEditSaysSoOnceAndChangesNothing) {
    TempFile file("held.ktr", BenchFixtures::spreadCloud(GetParam(), NODES, 500).bytes());
    // Another opening holds the file for editing (a description of its own,
    // as another program's would be).
    EditLock held;
    // The lock must really be taken here, so that the load that follows finds the file held and
    // opens it read-only.
    ASSERT_EQ(held.take(file.path(), FileIdentity::atPath(file.path())), EditLock::Taken::Yes);
    const int id = loadQuietly(file);
    ASSERT_EQ(id, 0);
    ASSERT_FALSE(pointClouds[0]->isEditable());

    const std::vector<double> box = {100, 100, 50, 1, 0, 0, 100, 0, 1, 0, 101, 0, 0, 1, 51};
    struct Call {
        const char* name;
        std::function<void()> run;
    };
    // Each entry is one kind of edit; its name labels any failure through SCOPED_TRACE.
    const Call calls[] = {
        {"deleteSelectedPoints", [] { deleteSelectedPoints(); }},
        {"setLasValueOnSelectedPoints", [] { setLasValueOnSelectedPoints(9); }},
        {"restorePointCloud", [id] { restorePointCloud(id); }},
        {"paint a box",
         [&box] {
             const unsigned char red[3] = {255, 0, 0};
             activateColourProcess(red, 100, 100);
             selectPointsByVolume(box.data(), 15, false, false);
         }},
        {"setHeader",
         [id] {
             char header[124];
             getHeader(id, header);
             // XOR with a nonzero value always changes the byte, so setHeader is asked to write a
             // header that differs from the current one.
             header[100] ^= 0x55;
             setHeader(id, header);
         }},
    };
    const std::string refused = file.path() + " is open read-only; the edit was not made";
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        testing::internal::CaptureStdout();
        // Selecting every point before each call gives the delete and classify calls points to act
        // on; the selection's own output is discarded.
        selectAllPoints();
        testing::internal::GetCapturedStdout();
        // The file bytes, node data and header are snapshotted after the selection and before the
        // call, so any difference comes from the call alone.
        const std::vector<uint8_t> bytes = file.read();
        const std::vector<NodeData> nodes = everyNode(id);
        char header[124];
        getHeader(id, header);

        testing::internal::CaptureStdout();
        call.run();
        const std::string printed = testing::internal::GetCapturedStdout();
        // Exactly one refusal message is expected: none means the refusal went unreported, and two
        // or more mean it was printed more than once.
        EXPECT_EQ(occurrences(printed, refused), 1u) << printed;
        EXPECT_TRUE(file.read() == bytes) << "the file changed";
        EXPECT_TRUE(everyNode(id) == nodes) << "the points shown changed";
        char after[124];
        getHeader(id, after);
        EXPECT_EQ(std::string(header, 124), std::string(after, 124));
    }
}

INSTANTIATE_TEST_SUITE_P(BothVersions, ReadOnlyEdit, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

}  // namespace
