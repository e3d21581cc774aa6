// A host that forks without exec while a file is open for editing (as
// Python's multiprocessing does with its fork start method): the child's
// copy of the opening must neither keep the file's edit lock once the
// parent closes the file, nor write the file without that lock.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "support/LoadFixtures.h"
#include "tree/KTRNode.h"
#include "tree/PointClouds.h"

namespace {

// One node of three points, so that an edit needs no pool thread: the
// child of a fork has none.
std::vector<uint8_t> oneNodeFile(int version) {
    KtrFixtureWriter w = writerInTestBox(version);
    std::vector<KtrFixtureWriter::Point> points(3);
    for (int i = 0; i < 3; ++i) {
        points[size_t(i)].x = 0.5 * i;
        points[size_t(i)].r = uint8_t(40 * (i + 1));
        points[size_t(i)].cls = 1;
    }
    w.addNode(0, points);
    return w.bytes();
}

void selectEveryPoint(int id) {
    KTRNode* root = LoadFixtures::node(id, 0);
    root->setSelectionBits(std::vector<bool>(root->getPointCount(), true));
}

// The parent's end of a child that waits for its pipe to close: the child
// is let go and waited for however the test ends.
struct WaitingChild {
    pid_t pid = -1;
    int release = -1;
    int status = -1;
    int letGo() {
        if (release != -1) ::close(release);
        release = -1;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid) pid = -1;
        return status;
    }
    ~WaitingChild() { letGo(); }
};

class ForkedHost : public testing::TestWithParam<int> {
protected:
    void TearDown() override { resetQuietly(); }
};

TEST_P(ForkedHost, AChildThatOutlivesACloseNeitherKeepsTheLockNorEdits) {
    const std::vector<uint8_t> original = oneNodeFile(GetParam());
    TempFile file("forked.ktr", original);
    int id = loadQuietly(file);
    ASSERT_EQ(id, 0);
    ASSERT_TRUE(findPointCloud(id)->isEditable());
    selectEveryPoint(id);

    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(toChild[1]);
        ::close(toParent[0]);
        // An edit through the copy of the parent's opening writes nothing.
        setLasValueOnSelectedPoints(9);
        const char done = 'e';
        if (::write(toParent[1], &done, 1) != 1) std::_Exit(2);
        // Lives on until the parent has closed and opened the file again.
        char byte;
        while (::read(toChild[0], &byte, 1) > 0) {
        }
        std::_Exit(0);
    }
    WaitingChild waiting{child, toChild[1]};
    ::close(toChild[0]);
    ::close(toParent[1]);
    char done = 0;
    ASSERT_EQ(::read(toParent[0], &done, 1), 1);
    ::close(toParent[0]);
    EXPECT_EQ(file.read(), original) << "the child wrote the file";
    // The child closed only its copy: the parent's opening still holds the
    // lock, so a second opening is read-only.
    const int second = loadQuietly(file);
    ASSERT_EQ(second, 1);
    EXPECT_FALSE(findPointCloud(second)->isEditable());
    closePointCloud(second);

    closePointCloud(id);
    id = loadQuietly(file);
    ASSERT_EQ(id, 0);
    EXPECT_TRUE(findPointCloud(id)->isEditable()) << "the child kept the edit lock";
    // And the parent's own edits reach the file.
    selectEveryPoint(id);
    setLasValueOnSelectedPoints(7);
    EXPECT_NE(file.read(), original);

    const int status = waiting.letGo();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(BothVersions, ForkedHost, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

}  // namespace
