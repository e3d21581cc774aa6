// A reader in another program that holds its lock on a file for longer than
// a read takes (stopped in a debugger, or stuck in its host's cache
// callback) holds up no call of this one for longer than a few seconds, and
// none behind the engine lock: a writable opening opens read-only and says a
// reader holds the file; an edit that needs a node the reader holds stops,
// changes nothing, says the file is busy, and can be repeated once the
// reader lets go; and a reader's cache callback holds no lock an editor
// waits for. The reader is played by a description of the test's own with
// raw open file description locks (as another program's would be), or by a
// child program whose callback blocks.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "core/ContentLock.h"
#include "edit/HistoryTracker.h"
#include "format/KTRHeader.h"
#include "format/KTRNodeRecord.h"
#include "support/BenchFixtures.h"
#include "support/ChildProgram.h"
#include "support/LoadFixtures.h"
#include "support/NodePoints.h"
#include "support/TempFolder.h"
#include "support/TestTime.h"

namespace {

using namespace std::chrono_literals;

constexpr int NODES = 7;
constexpr unsigned char NEW_CLASS = 9;
// Far past every bound of the engine's: a call still waiting then waits
// without end.
constexpr auto HANG = 20s;
constexpr const char* FILE_VARIABLE = "FERROX_READER_CHILD_FILE";

// A shared lock on [start, start + length) of the file (length 0: to every
// byte on), on a description of its own, until letGo.
class HeldRead {
public:
    HeldRead(const std::string& path, uint64_t start, uint64_t length) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = off_t(start);
        lock.l_len = off_t(length);
        held = fd != -1 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    }
    ~HeldRead() { letGo(); }
    HeldRead(const HeldRead&) = delete;
    HeldRead& operator=(const HeldRead&) = delete;
    void letGo() {
        if (fd != -1) ::close(fd);
        fd = -1;
    }
    bool held = false;

private:
    int fd = -1;
};

enum class Edit { Delete, Classify };

void run(Edit edit) {
    if (edit == Edit::Delete)
        deleteSelectedPoints();
    else
        setLasValueOnSelectedPoints(NEW_CLASS);
}

NodeData edited(const NodeData& before, Edit edit) {
    return edit == Edit::Delete ? withEveryThirdDeleted(before) : withEveryThirdClassed(before, NEW_CLASS);
}

// Where the point data that lies last in the file begins.
uint64_t lastDataOffset(const std::vector<uint8_t>& bytes, int version) {
    uint64_t last = 0;
    const int length = KTRNodeRecord::recordLength(version);
    for (int n = 0; n < NODES; ++n) {
        const KTRNodeRecord record =
            KTRNodeRecord::read(bytes.data() + KTRHeader::HEADER_LENGTH + size_t(n) * size_t(length), version);
        if (record.originalPointCount > 0) last = std::max(last, record.dataOffset);
    }
    return last;
}

bool journalBeside(const TempFile& file) {
    struct stat st;
    return ::stat((file.path() + "-journal").c_str(), &st) == 0;
}

class ReaderHeld : public testing::TestWithParam<int> {
protected:
    void TearDown() override { resetQuietly(); }
};

TEST_P(ReaderHeld, AWritableOpeningOpensReadOnlyWithinTheBoundAndStallsNoOtherCall) {
    const std::vector<uint8_t> bytes = BenchFixtures::spreadCloud(GetParam(), NODES, 100).bytes();
    struct Hold {
        const char* what;
        uint64_t start;
        uint64_t length;
    };
    // The image every editor locks to put a journal back, and a reader's
    // look at the whole file that never ends.
    const Hold holds[] = {{"the image of every byte", ContentLock::MIRROR, 0},
                          {"a look at the whole file", 0, ContentLock::MIRROR}};
    for (const Hold& hold : holds) {
        SCOPED_TRACE(hold.what);
        TempFile other("other.ktr", bytes);
        TempFile file("held.ktr", bytes);
        ASSERT_EQ(loadQuietly(other), 0);
        HeldRead reader(file.path(), hold.start, hold.length);
        ASSERT_TRUE(reader.held);

        testing::internal::CaptureStdout();
        auto opening = std::async(std::launch::async, [&file] { return loadPointCloudFile(file.widePath().c_str()); });
        std::this_thread::sleep_for(300ms);
        // Another thread's call on another cloud answers while the opening
        // still waits.
        auto count = std::async(std::launch::async, [] { return getNodeCount(0); });
        const bool counted = count.wait_for(HANG) == std::future_status::ready;
        const bool countedFirst = counted && opening.wait_for(0s) != std::future_status::ready;
        const bool opened = opening.wait_for(HANG) == std::future_status::ready;
        reader.letGo();
        const int id = opening.get();
        EXPECT_EQ(count.get(), NODES);
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_TRUE(countedFirst) << "getNodeCount waited for the opening";
        EXPECT_TRUE(opened) << "the opening waited for the reader without end";
        ASSERT_EQ(id, 1) << printed;
        EXPECT_FALSE(findPointCloud(id)->isEditable());
        EXPECT_NE(printed.find("held.ktr is held by a reader in another opening or program that has not let go of it "
                               "in time; it is opened read-only"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(printed.find("open for editing"), std::string::npos) << printed;
        EXPECT_EQ(getNodeCount(id), NODES);
        resetQuietly();
    }
}

TEST_P(ReaderHeld, AnEditOfANodeAReaderHoldsStopsBusyAndCanBeRepeatedOnceItLetsGo) {
    const int version = GetParam();
    const std::vector<uint8_t> pristine = BenchFixtures::spreadCloud(version, NODES, 300).bytes();
    for (const Edit edit : {Edit::Delete, Edit::Classify}) {
        SCOPED_TRACE(edit == Edit::Delete ? "deleting" : "classifying");
        TempFile file("busy.ktr", pristine);
        const int id = loadQuietly(file);
        ASSERT_EQ(id, 0);
        std::vector<NodeData> before;
        for (int n = 0; n < NODES; ++n) before.push_back(nodeDataOf(id, n));
        LoadFixtures::selectEveryThird(id);
        const long long selected = getSelectedPointsCount();
        const long long total = getPointCount(id);
        ASSERT_GT(selected, 0);
        // The node whose data lies last: every other node can be written
        // before the call finds it held, and must then be put back.
        HeldRead reader(file.path(), ContentLock::MIRROR + lastDataOffset(pristine, version), 0);
        ASSERT_TRUE(reader.held);

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto call = std::async(std::launch::async, [edit] { run(edit); });
        const bool returned = call.wait_for(HANG) == std::future_status::ready;
        reader.letGo();
        call.get();
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string failed = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(returned) << "the edit waited for the reader without end";
        EXPECT_NE(failed.find("An edit stopped: the file is busy, another opening or program has been reading part of "
                              "it for longer than a read takes; the edit can be repeated once it lets go"),
                  std::string::npos)
            << failed;
        EXPECT_EQ(file.read(), pristine) << "the stopped call changed the file";
        EXPECT_FALSE(journalBeside(file));
        EXPECT_EQ(getPointCount(id), total);
        EXPECT_EQ(getSelectedPointsCount(), selected) << "the selection stays for the call to be repeated";
        for (int n = 0; n < NODES; ++n) EXPECT_TRUE(nodeDataOf(id, n) == before[size_t(n)]) << "node " << n;

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run(edit);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        for (int n = 0; n < NODES; ++n)
            EXPECT_TRUE(nodeDataOf(id, n) == edited(before[size_t(n)], edit)) << "repeated, node " << n;
        resetQuietly();
        EXPECT_NE(file.read(), pristine);
    }
}

// The whole file's point data as the reader of the test holds it: from the
// data of the node that lies in the middle of the file on.
uint64_t middleDataOffset(const std::vector<uint8_t>& bytes, int version, int nodes) {
    std::vector<uint64_t> offsets;
    const int length = KTRNodeRecord::recordLength(version);
    for (int n = 0; n < nodes; ++n) {
        const KTRNodeRecord record =
            KTRNodeRecord::read(bytes.data() + KTRHeader::HEADER_LENGTH + size_t(n) * size_t(length), version);
        if (record.originalPointCount > 0) offsets.push_back(record.dataOffset);
    }
    std::sort(offsets.begin(), offsets.end());
    return offsets[offsets.size() / 2];
}

// A call over hundreds of nodes, half of whose data a reader holds: the
// call ends within a few seconds of its start (no unit waits once one has
// found the file busy), puts back what it wrote, and records no step: the
// undo and redo lists stay as they were, and both can still be used.
TEST_P(ReaderHeld, ABusyEditOfManyNodesEndsAtOnceAndLeavesTheHistoryAsItWas) {
    const int version = GetParam();
    constexpr int MANY = 300;
    const std::vector<uint8_t> pristine = BenchFixtures::spreadCloud(version, MANY, 20).bytes();
    // Two selection steps, the second undone; spheres of the 400 x 200 x
    // 100 box that spreadCloud fills.
    const double first[4] = {100, 100, 50, 90};
    const double second[4] = {300, 100, 50, 90};
    for (const Edit edit : {Edit::Delete, Edit::Classify}) {
        SCOPED_TRACE(edit == Edit::Delete ? "deleting" : "classifying");
        TempFile file("many.ktr", pristine);
        TempFolder folder;
        const int id = loadQuietly(file);
        ASSERT_EQ(id, 0);
        startHistoryRecording(folder.widePath().c_str(), 0);
        selectPointsByVolume(first, 4, false, false);
        ASSERT_TRUE(stopHistoryRecording());
        const long long inFirst = getSelectedPointsCount();
        startHistoryRecording(folder.widePath().c_str(), 0);
        selectPointsByVolume(second, 4, false, false);
        ASSERT_TRUE(stopHistoryRecording());
        const long long inBoth = getSelectedPointsCount();
        undo();
        ASSERT_EQ(getSelectedPointsCount(), inFirst);
        ASSERT_GT(inFirst, 0);
        ASSERT_GT(inBoth, inFirst);

        HeldRead reader(file.path(), ContentLock::MIRROR + middleDataOffset(pristine, version, MANY), 0);
        ASSERT_TRUE(reader.held);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        startHistoryRecording(folder.widePath().c_str(), edit == Edit::Delete ? 1 : 2);
        const auto start = std::chrono::steady_clock::now();
        auto call = std::async(std::launch::async, [edit] { run(edit); });
        const bool returned = call.wait_for(HANG) == std::future_status::ready;
        const auto took = std::chrono::steady_clock::now() - start;
        call.get();
        const bool recorded = stopHistoryRecording();
        reader.letGo();
        testing::internal::GetCapturedStdout();
        const std::string failed = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(returned) << "the edit waited for the reader without end";
        const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
        EXPECT_LT(ms(took), ms(ContentLock::WAIT + TestTime::scaled(4s))) << "ms the call took";
        EXPECT_NE(failed.find("the file is busy"), std::string::npos) << failed;
        EXPECT_EQ(file.read(), pristine) << "the stopped call changed the file";
        EXPECT_FALSE(journalBeside(file));
        EXPECT_FALSE(recorded) << "a call that was put back recorded a step";
        EXPECT_EQ(History::undoList.size(), 1u);
        EXPECT_EQ(History::redoList.size(), 1u);
        EXPECT_EQ(getSelectedPointsCount(), inFirst);

        testing::internal::CaptureStdout();
        redo();
        EXPECT_EQ(getSelectedPointsCount(), inBoth);
        undo();
        undo();
        EXPECT_EQ(getSelectedPointsCount(), 0);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("Nothing to"), std::string::npos) << printed;
        clearHistory();
        resetQuietly();
    }
}

// A camera that sees every node of the child's tree from far enough.
const double BOX[6] = {0, 0, 0, 40, 20, 20};

TEST_P(ReaderHeld, AReaderWhoseCacheCallbackBlocksHoldsUpNoEditor) {
    const int version = GetParam();
    TempFile file("watched.ktr", LoadFixtures::balancedTree(version, BOX, 3, 300, false).bytes());
    const int id = loadQuietly(file);
    ASSERT_EQ(id, 0);
    std::vector<NodeData> before;
    for (int n = 0; n < NODES; ++n) before.push_back(nodeDataOf(id, n));
    LoadFixtures::selectEveryThird(id);

    ChildProgram reader("ReaderHeldChild.DISABLED_BlocksInItsCacheCallback",
                        {std::string(FILE_VARIABLE) + "=" + file.path()});
    ASSERT_TRUE(reader.started());
    char inCallback = 0;
    ASSERT_TRUE(reader.readByte(inCallback)) << "the child never loaded a node";

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto call = std::async(std::launch::async, [] { setLasValueOnSelectedPoints(NEW_CLASS); });
    const bool returned = call.wait_for(HANG) == std::future_status::ready;
    reader.kill(SIGKILL);
    reader.wait();
    call.get();
    testing::internal::GetCapturedStdout();
    const std::string failed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(returned) << "the edit waited for the reader's callback";
    EXPECT_EQ(failed, "");
    for (int n = 0; n < NODES; ++n)
        EXPECT_TRUE(nodeDataOf(id, n) == withEveryThirdClassed(before[size_t(n)], NEW_CLASS)) << "node " << n;
}

INSTANTIATE_TEST_SUITE_P(BothVersions, ReaderHeld, testing::Values(17, 18),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

// The child's cache callback: tells the parent of its first load of a node
// with points, then blocks until the parent kills it.
void blockInCallback(bool loaded, unsigned long long, unsigned char*, int pointCount, double, double, double) {
    static std::atomic<bool> told{false};
    if (!loaded || pointCount == 0) return;
    if (!told.exchange(true)) (void)!::write(ChildProgram::pipeToParent(), "c", 1);
    std::this_thread::sleep_for(std::chrono::minutes(1));
}

// Run only as the child of the test above, which names the file (open for
// editing there, so read-only here).
TEST(ReaderHeldChild, DISABLED_BlocksInItsCacheCallback) {
    const char* path = std::getenv(FILE_VARIABLE);
    if (path == nullptr || ChildProgram::pipeToParent() == -1) GTEST_SKIP() << "runs only as ReaderHeld's child";
    const std::string narrow(path);
    const int id = loadPointCloudFile(std::wstring(narrow.begin(), narrow.end()).c_str());
    ASSERT_EQ(id, 0);
    LoadFixtures::setDetail(id, 100);
    registerCacheCallback(blockInCallback);
    const LoadFixtures::Camera c = LoadFixtures::lookAt({20, -40, 10}, glm::dvec3(20, 10, 10));
    setCamera(0, c.view, c.projection, c.eye, 1000, false, 60);
    std::this_thread::sleep_for(std::chrono::minutes(1));
    std::_Exit(0);
}

}  // namespace
