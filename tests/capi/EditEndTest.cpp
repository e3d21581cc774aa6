// Every edit call ends its edit: once it returns, the file's changes are
// synced and no journal is left beside it. A journal left behind would make
// the next opening after a kill undo an edit the host was told had finished,
// and a read-only opening show the file as it was before it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "FerroxEngine.h"
#include "capi/RecordingCloudTest.h"
#include "support/LoadFixtures.h"
#include "support/NodeEdits.h"

namespace {

class EditEnd : public RecordingCloudTest {
protected:
    bool journalLeft() const {
        struct stat st;
        return ::stat((file->path() + "-journal").c_str(), &st) == 0;
    }
};

TEST_F(EditEnd, NoCallLeavesAJournalBehind) {
    const double triangle[9] = {0, 0, 16, 64, 0, 16, 0, 32, 16};
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"deleteSelectedPoints", [] { deleteSelectedPoints(); }},
        {"restorePointCloud",
         [this] {
             deleteSelectedPoints();
             restorePointCloud(id);
         }},
        {"setLasValueOnSelectedPoints", [] { setLasValueOnSelectedPoints(9); }},
        {"classifyPointsByDistance", [&] { classifyPointsByDistance(triangle, 1, identity, 100.0); }},
        {"setHeader",
         [this] {
             char header[124];
             getHeader(id, header);
             header[100] ^= 1;
             setHeader(id, header);
         }},
        {"undo",
         [this] {
             startHistoryRecording(folder.widePath().c_str(), 2);
             setLasValueOnSelectedPoints(9);
             ASSERT_TRUE(stopHistoryRecording());
             undo();
             // The undo's own edit ends on the history's thread.
             NodeEdits::settle();
             LoadFixtures::drainPools();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(LoadFixtures::balancedTree(18, BOX, 3, 40, false), "ended.ktr");
        selectPointsByVolume(EVERYTHING, 4, false, false);
        const std::vector<uint8_t> before = file->read();
        c.call();
        EXPECT_FALSE(journalLeft());
        if (std::string(c.name) != "undo" && std::string(c.name) != "restorePointCloud")
            EXPECT_NE(file->read(), before) << "the call changed the file";
        resetQuietly();
    }
}

}  // namespace
