// An edit call stopped part way by a full disk leaves the opening as the
// put-back leaves the file: every node's count, selection and points as
// before the call, so that the same call, repeated once there is room,
// makes exactly the change it would have made the first time; and the
// stopped call's undo step changes nothing either way.
//
// The cloud is a tree of many small nodes on a small tmpfs with a few
// pages left: the call's journal runs out of room after its first nodes
// are written, and every later node is refused.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "OneCloudTest.h"
#include "support/FileBytes.h"
#include "support/LoadFixtures.h"
#include "support/NodeEdits.h"
#include "support/TempFolder.h"
#include "support/TmpfsMount.h"

namespace {

constexpr int LEVELS = 10;  // 1023 nodes
constexpr int POINTS = 100;
// Two pages for changes, after the journal's head, which names every node
// the call may change (24 bytes each).
constexpr int64_t LEFT_FREE = 8192 + (52 + 24 * (1 << LEVELS) + 4096 - 1) / 4096 * 4096;
// A call that changes only node counts names no point data in its head
// (one page) and journals every record at its end in one region of more
// than a page: one page for changes stops it.
constexpr int64_t LEFT_FREE_COUNTS = 8192;

// What a host sees of an open cloud, and its file.
struct Seen {
    std::vector<uint8_t> bytes;
    long long count = 0;
    long long selected = 0;
    std::vector<int> nodeCounts;
    std::vector<double> xyz;
    std::vector<unsigned char> attributes;
};

bool operator==(const Seen& a, const Seen& b) {
    return a.bytes == b.bytes && a.count == b.count && a.selected == b.selected && a.nodeCounts == b.nodeCounts &&
           a.xyz == b.xyz && a.attributes == b.attributes;
}

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{" << s.bytes.size() << " bytes, " << s.count << " points, " << s.selected << " selected}";
}

Seen look(int id, const std::string& path) {
    Seen s;
    s.bytes = FileBytes::read(path);
    s.selected = getSelectedPointsCount();
    for (int n = 0, nodes = LoadFixtures::nodeCount(id); n < nodes; ++n) {
        std::vector<double> xyz(size_t(POINTS) * 3);
        std::vector<unsigned char> attributes(size_t(POINTS) * 5);
        const int count = getNodePoints(xyz.data(), attributes.data(), id, n, false);
        s.nodeCounts.push_back(count);
        s.xyz.insert(s.xyz.end(), xyz.begin(), xyz.begin() + 3 * count);
        s.attributes.insert(s.attributes.end(), attributes.begin(), attributes.begin() + 5 * count);
    }
    s.count = getPointCount(id);
    return s;
}

struct StoppedCase {
    const char* name;
    int version;
    void (*prepare)(int id);  // after opening, before the call
    void (*call)(int id);
    int historyType;  // the step recorded around the stopped call
    int64_t leftFree = LEFT_FREE;
};

void PrintTo(const StoppedCase& c, std::ostream* out) { *out << c.name; }

void selectThirds(int id) { LoadFixtures::selectEveryThird(id); }
void deleteThirdsThenSelectThirds(int id) {
    LoadFixtures::selectEveryThird(id);
    deleteSelectedPoints();
    LoadFixtures::selectEveryThird(id);
}
void deleteSelected(int) { deleteSelectedPoints(); }
void restore(int id) { restorePointCloud(id); }
void classify(int) { setLasValueOnSelectedPoints(9); }

class StoppedEdit : public testing::TestWithParam<StoppedCase> {
protected:
    void TearDown() override { resetQuietly(); }

    static int openAt(const std::string& path) {
        testing::internal::CaptureStdout();
        const int id = loadPointCloudFile(std::wstring(path.begin(), path.end()).c_str());
        testing::internal::GetCapturedStdout();
        return id;
    }
};

TEST_P(StoppedEdit, LeavesTheOpeningAsTheFileAndTheRepeatWhole) {
    const StoppedCase c = GetParam();
    TmpfsMount mount(8);
    if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();
    const double box[6] = {0, 0, 0, 64, 64, 64};
    const std::vector<uint8_t> fixture = LoadFixtures::balancedTree(c.version, box, LEVELS, POINTS, false).bytes();

    // The same call with room, on a disk of its own.
    Seen before, after;
    {
        TempFolder folder;
        const std::string path = folder.path() + "/reference.ktr";
        FileBytes::write(path, fixture);
        const int id = openAt(path);
        ASSERT_EQ(id, 0);
        c.prepare(id);
        before = look(id, path);
        c.call(id);
        after = look(id, path);
        ASSERT_NE(after.bytes, before.bytes);
        resetQuietly();
    }

    const std::string path = mount.path() + "/stopped.ktr";
    FileBytes::write(path, fixture);
    const int id = openAt(path);
    ASSERT_EQ(id, 0);
    c.prepare(id);
    ASSERT_EQ(look(id, path), before);
    ASSERT_TRUE(mount.fillLeaving(c.leftFree));

    TempFolder backups;
    startHistoryRecording(backups.widePath().c_str(), c.historyType);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.call(id);
    const std::string printed = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    stopHistoryRecording();
    ASSERT_NE(printed.find("every node it had changed was put back"), std::string::npos) << printed;
    EXPECT_EQ(look(id, path), before) << "the stopped call left the opening and the file as before it";

    // Its step, undone and redone, changes nothing.
    undo();
    NodeEdits::settle();
    EXPECT_EQ(look(id, path), before) << "after undo";
    redo();
    NodeEdits::settle();
    EXPECT_EQ(look(id, path), before) << "after redo";

    mount.dropFiller();
    c.call(id);
    EXPECT_EQ(look(id, path), after) << "the repeat with room made the whole change";
    resetQuietly();
    const int again = openAt(path);
    ASSERT_EQ(again, 0);
    Seen reopened = look(again, path);
    reopened.selected = after.selected;  // a new opening has no selection
    EXPECT_EQ(reopened, after);
}

INSTANTIATE_TEST_SUITE_P(
    FullTmpfs, StoppedEdit,
    testing::Values(StoppedCase{"V17Deletion", 17, selectThirds, deleteSelected, 1},
                    StoppedCase{"V18Deletion", 18, selectThirds, deleteSelected, 1},
                    StoppedCase{"V17Restore", 17, deleteThirdsThenSelectThirds, restore, 1, LEFT_FREE_COUNTS},
                    StoppedCase{"V18Restore", 18, deleteThirdsThenSelectThirds, restore, 1},
                    StoppedCase{"V17ClassValue", 17, selectThirds, classify, 2},
                    StoppedCase{"V18ClassValue", 18, selectThirds, classify, 2}),
    [](const testing::TestParamInfo<StoppedCase>& info) { return info.param.name; });

}  // namespace
